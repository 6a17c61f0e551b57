// The tool frame every tool runs in: the help request, the full path of the argument and its
// classification by the NUL device probe, upper-casing and splitting, the drive number, the steps
// from the argument to the drive's geometry, the message table with fatal_error, and the output
// on DOS's standard output and standard error (frame.cpp and console.cpp). The frame stands on
// the reader, whose get_drive_params is its last step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "volume/reader.h"

constexpr int PATH_BUFFER_BYTES = 260;   // a full path of at most 259 characters and its NUL
constexpr int PATH_PART_BYTES = 256;     // each part of a split path: at most 255 characters

enum PathKind : int {
    PATH_INVALID = 0,  // no full path could be formed
    PATH_NOT_DIR = 1,  // a file, a path that does not exist, or a drive that cannot be reached
    PATH_DIR = 2,      // an existing directory that is not a root
    PATH_ROOT = 3,     // the root of a drive, such as C:\ (three characters, the third a backslash)
};

enum ErrorCode : int {
    ERR_UNKNOWN = 0,
    ERR_NO_MEMORY = 1,
    ERR_BAD_PARAMETER = 2,
    ERR_NOT_READY = 3,
    ERR_READ = 4,
    ERR_WRITE = 5,
    ERR_NO_CWD = 6,
    ERR_BAD_DIRECTORY = 7,
    ERR_MISSING_PARAMETER = 8,
    ERR_REMOVE_DIR = 9,
    ERR_REMOVE_FILE = 10,
    ERR_MOVE_HIDDEN = 11,
};

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FATAL = 1;
constexpr int EXIT_HELP = 2;

// The message of each error code, each ending in a newline.
extern const char* const MESSAGES[12];

// True when the first argument asks for the help text: exactly "/?".
bool is_help_request(const char* argument);

// Writes the count lines of a help text to the standard output and ends with exit code 2.
[[noreturn]] void show_help(const char* const* lines, size_t count);

// Forms the full path of path (null or empty: the current directory of the current drive) into
// buffer. Returns 0 on success, -1 when no full path can be formed; buffer is then undefined.
int form_full_path(char buffer[PATH_BUFFER_BYTES], const char* path);

// Forms the full path of path into buffer and classifies it by the NUL device probe. For every
// kind but PATH_INVALID the buffer holds the full path on return, with nothing appended.
PathKind check_path(char buffer[PATH_BUFFER_BYTES], const char* path);

// Upper-cases a to z in place; a lead byte and the byte after it stay as they are.
void upper_case_path(char* path);

// Splits a full path into drive ("C:" or empty), directory (through the last separator), file
// name and extension (from the last dot after the last separator, dot included).
void split_path(const char* path, char drive[3], char directory[PATH_PART_BYTES],
                char name[PATH_PART_BYTES], char extension[PATH_PART_BYTES]);

// The drive number that get_drive_params takes: the drive letter's code minus 64 (A: is 1);
// -64 for an empty drive part.
int drive_number(const char* drive);

// The argument's full path, its kind, and its parts once upper-cased and split.
struct ToolPath {
    char path[PATH_BUFFER_BYTES];
    PathKind kind;
    char drive[3];
    char directory[PATH_PART_BYTES];
    char name[PATH_PART_BYTES];
    char extension[PATH_PART_BYTES];
};

// The frame's steps from the argument to the drive, in their order: the full path and its kind,
// upper-casing, splitting, and the drive's geometry from the reader. Returns 0 when all went
// well; otherwise -1, with *failure the code that ends the run: ERR_BAD_DIRECTORY when no full
// path can be formed, ERR_NOT_READY when the drive has no geometry (tested before the kind is
// looked at). A full path that DOS's lead bytes would read as other characters ends the run at
// once (refuse_misread_path).
int prepare_tool_path(const char* argument, ToolPath* tool_path, DriveParams* params,
                      DiskFree* free_space, ErrorCode* failure);

// The directory a main routine works on: load_directory's image, or the end of the run with
// ERR_BAD_DIRECTORY for a path that names no directory (or not the one DOS reaches), and with
// ERR_NO_MEMORY for any other failure.
DirImage load_tool_directory(const char* path, const DriveParams* params);

// The line on the standard error for a path, or a short name, that DOS's own lead bytes would cut
// into other characters than code page 932's, so that DOS would look up another entry than the one
// the tool found.
extern const char* const MISREAD_PATH;

// Writes MISREAD_PATH to the standard error and ends the program with exit code 1, before
// anything was written or deleted.
[[noreturn]] void refuse_misread_path();

// Writes the message of code to the standard error and ends the program with exit code 1.
[[noreturn]] void fatal_error(ErrorCode code);

// Formatted output on the standard output, as a text stream: at most 1,023 bytes a call, which
// every line of the tools keeps to (a longer text is cut).
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Unformatted output of length bytes on the standard output, as a text stream.
void put_out(const char* text, size_t length);

// Formatted output on the standard error, as a text stream, within the same bound.
void print_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the program with an exit code.
[[noreturn]] void end_program(int code);
