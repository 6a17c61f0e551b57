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

// Sort keys: the bytes of an entry's place in one of the two orders, so that memcmp of two keys
// gives exactly what the order's comparison gives for the two entries (less than 0, 0 or more
// than 0 where it gives -1, 0 or 1). A sort compares keys made once per entry instead of walking
// the characters of both fields at every comparison.
//
// A field's key codes its characters in field order, each as bytes that sort as the characters
// do and that no other character's code begins with: a single-byte character 0x01 to 0xFD as
// itself (a lead byte in the field's last byte is one), 0xFE and 0xFF as 0xFE and the byte, a
// double-byte character as 0xFF, its lead byte and its second byte, and 0 as 0. The key ends after the character that ends the text (a 0 byte, or
// a lead byte followed by a 0 byte), or at the end of the field: at most 2 × width bytes. An
// entry's key is one byte, 0 for a directory and 1 otherwise, then the key of the name field (by
// name), or of the extension field and then of the name field (by extension), and 0 bytes up to
// SORT_KEY_BYTES.
constexpr size_t SORT_KEY_BYTES = 1 + 2 * (3 + 11);

// Writes the key of a field of width bytes and returns the number of bytes written.
size_t field_key(const uint8_t* field, size_t width, uint8_t* key);

// Writes the key of a short entry in order, which is compare_by_name or compare_by_extension.
void sort_key(const uint8_t* entry, SortOrder order, uint8_t key[SORT_KEY_BYTES]);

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
