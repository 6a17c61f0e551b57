// The sorter's two orders, by name and by extension with directories first in both, the
// comparison of code page 932 fields they are built on, and the command line that chooses one.
#pragma once

#include <cstddef>
#include <cstdint>

// Compares two short entries (32-byte slots): -1 when a sorts before b, 1 when after, 0 when
// they compare equal. No other values.
using SortOrder = int (*)(const uint8_t* a, const uint8_t* b);

// Compares two fields of width bytes as code page 932 text: -1, 0 or 1. A lead byte and the
// byte after it are one character of value lead × 256 + second byte, every other byte a
// character of its own value, so every double-byte character sorts after every single-byte one.
// Equal characters that end in a 0 byte end both texts: the fields compare equal. A lead byte in
// the field's last byte has no second byte inside the field and is a single-byte character of
// its own value; nothing outside the field is read.
int compare_field(const uint8_t* a, const uint8_t* b, size_t width);

// Directories first, then the 11 name bytes.
int compare_by_name(const uint8_t* a, const uint8_t* b);

// Directories first, then the 3 extension bytes, then the 11 name bytes.
int compare_by_extension(const uint8_t* a, const uint8_t* b);

// The order the run sorts by: chosen once from the command line, before the path is looked at.
extern SortOrder sort_order;

// What the command line asks for.
struct CommandLine {
    bool help;              // no argument, or "/?" first: the help text and nothing else
    SortOrder order;        // by extension when the first argument is exactly "/e", else by name
    const char* directory;  // the last argument, whatever it is; null with the help
};

// Reads the arguments after the program name: only the first is looked at for an option, and
// the directory is always the last, so a lone "/e" is both the option and the directory.
CommandLine read_command_line(int argc, const char* const* argv);

constexpr int SORT_HELP_LINES = 8;
extern const char* const SORT_HELP[SORT_HELP_LINES];
