// The frame every tool runs in: the help request, the full path and its classification by the
// NUL device probe, upper-casing and splitting of the full path, the drive number, the steps from
// the argument to the drive, and the message table with fatal_error.
#include <cstring>

#include "volume/frame.h"

#include "volume/dos_view.h"

const char* const MESSAGES[12] = {
    "Unknown error.\n",
    "Memory allocation error.\n",
    "Illegal parameter.\n",
    "Device not ready.\n",
    "Read error.\n",
    "Write error.\n",
    "Cannot get current directry.\n",
    "Invalid directry.\n",
    "Required parameter missing.\n",
    "Cannot remove dir.\n",
    "Cannot remove file.\n",
    "Cannot move a hidden or system file.\n",
};

const char* const MISREAD_PATH =
    "This DOS reads the path's bytes as other characters than code page 932 does: nothing was done.\n";

namespace {

constexpr size_t MAX_PATH_CHARS = PATH_BUFFER_BYTES - 1;
constexpr int NETWORK_ROOT_SEPARATORS = 4;
constexpr size_t NO_DOT = static_cast<size_t>(-1);

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
bool lead_at(const char* s, size_t i) { return is_lead_byte(static_cast<uint8_t>(s[i])); }

// A full path under construction: the root that ".." cannot remove (X:\ or \\server\share\)
// and the components after it, joined by backslashes in text. A component that would take the
// text past the longest full path is only counted: a later ".." removes it as it would remove a
// stored one, and one that is still there at the end makes the path too long.
struct FullPath {
    char text[PATH_BUFFER_BYTES + 1];  // a network root keeps its last backslash: 260 characters
    size_t length;
    size_t root_length;
    size_t starts[PATH_BUFFER_BYTES];  // the text's length before each stored component
    size_t stored;
    size_t unstored;
};

void start_root(FullPath* path) {
    path->length = 0;
    path->root_length = 0;
    path->stored = 0;
    path->unstored = 0;
}

// Appends one character to the root; false when the root alone is longer than any full path.
bool add_root_char(FullPath* path, char c) {
    if (path->length >= PATH_BUFFER_BYTES) return false;
    path->text[path->length++] = c;
    path->root_length = path->length;
    return true;
}

void set_drive_root(FullPath* path, char letter) {
    start_root(path);
    add_root_char(path, letter);
    add_root_char(path, ':');
    add_root_char(path, '\\');
}

bool has_components(const FullPath& path) { return path.stored + path.unstored != 0; }

void push_component(FullPath* path, const char* component, size_t count) {
    const size_t separator = path->stored == 0 ? 0 : 1;
    if (path->unstored != 0 || path->length + separator + count > MAX_PATH_CHARS) {
        ++path->unstored;
        return;
    }
    path->starts[path->stored++] = path->length;
    if (separator != 0) path->text[path->length++] = '\\';
    std::memcpy(path->text + path->length, component, count);
    path->length += count;
}

void pop_component(FullPath* path) {
    if (path->unstored != 0) {
        --path->unstored;
        return;
    }
    path->length = path->starts[--path->stored];
}

bool is_component(const char* component, size_t count, const char* name) {
    return std::strlen(name) == count && std::memcmp(component, name, count) == 0;
}

// Applies the components of text in order (each ended by one separator or by the end).
bool apply_components(const char* text, FullPath* path) {
    size_t i = 0;
    while (text[i] != '\0') {
        const size_t start = i;
        while (text[i] != '\0' && !is_separator(text[i])) {
            if (lead_at(text, i)) {
                if (text[i + 1] == '\0') return false;  // a lead byte with nothing after it
                ++i;
            }
            ++i;
        }
        const size_t count = i - start;
        if (count == 0) return false;                // a separator right after another
        if (text[i] != '\0') ++i;                   // the separator that ends it
        if (is_component(text + start, count, ".")) continue;
        if (is_component(text + start, count, "..")) {
            if (!has_components(*path)) return false;  // ".." at the root
            pop_component(path);
            continue;
        }
        push_component(path, text + start, count);
    }
    return true;
}

// Splits DOS's current directory (no drive, no leading backslash) into components.
void add_current_directory(const char* directory, FullPath* path) {
    size_t start = 0;
    size_t i = 0;
    for (; directory[i] != '\0'; ++i) {
        if (lead_at(directory, i) && directory[i + 1] != '\0') {
            ++i;
        } else if (directory[i] == '\\') {
            if (i > start) push_component(path, directory + start, i - start);
            start = i + 1;
        }
    }
    if (i > start) push_component(path, directory + start, i - start);
}

// The current directory of a drive (0 for the current drive, 1 for A:) as letter, colon,
// backslash and directory; false when DOS cannot report it.
bool start_at_current_directory(uint8_t drive, char letter, FullPath* path) {
    char directory[64] = {};
    if (dos_get_current_directory(drive, directory).carry) return false;
    directory[63] = '\0';
    set_drive_root(path, letter);
    add_current_directory(directory, path);
    return true;
}

char current_drive_letter() { return static_cast<char>('A' + dos_get_current_drive()); }

// A network path, \\server\share\...: its root is copied with every separator written as a
// backslash, up to and including the fourth separator; what follows is components.
bool form_network_path(const char* p, FullPath* path) {
    start_root(path);
    int separators = 0;
    size_t i = 0;
    bool last_was_separator = false;
    while (p[i] != '\0' && separators < NETWORK_ROOT_SEPARATORS) {
        if (is_separator(p[i])) {
            if (separators >= 2 && last_was_separator) return false;
            ++separators;
            if (!add_root_char(path, '\\')) return false;
            last_was_separator = true;
            ++i;
            continue;
        }
        last_was_separator = false;
        if (lead_at(p, i)) {
            if (p[i + 1] == '\0') return false;
            if (!add_root_char(path, p[i++])) return false;
        }
        if (!add_root_char(path, p[i++])) return false;
    }
    if (separators == 2 && path->length == 2) return false;  // nothing after the two
    if (separators < NETWORK_ROOT_SEPARATORS) return true;   // ends before its share: as typed
    if (is_separator(p[i])) return false;  // the fifth directly after the fourth
    if (!apply_components(p + i, path)) return false;
    if (!has_components(*path)) --path->length;  // no separator at the end
    return true;
}

bool form_drive_path(const char* p, FullPath* path) {
    char letter = 0;
    uint8_t drive = 0;
    if (is_letter(p[0]) && p[1] == ':') {
        letter = p[0];
        drive = static_cast<uint8_t>(to_upper(p[0]) - 'A' + 1);
        p += 2;
    }
    if (is_separator(p[0])) {
        set_drive_root(path, letter != 0 ? letter : current_drive_letter());
        ++p;
    } else {
        if (!start_at_current_directory(drive, 'A', path)) return false;
        path->text[0] = letter != 0 ? letter : current_drive_letter();
    }
    return apply_components(p, path);
}

}  // namespace

bool is_help_request(const char* argument) {
    return argument != nullptr && std::strcmp(argument, "/?") == 0;
}

void show_help(const char* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) print_out("%s\n", lines[i]);
    end_program(EXIT_HELP);
}

int form_full_path(char buffer[PATH_BUFFER_BYTES], const char* path) {
    FullPath full;
    bool formed;
    if (path == nullptr || path[0] == '\0') {
        formed = start_at_current_directory(0, current_drive_letter(), &full);
    } else if (is_separator(path[0]) && is_separator(path[1])) {
        formed = form_network_path(path, &full);
    } else {
        formed = form_drive_path(path, &full);
    }
    if (!formed || full.unstored != 0 || full.length > MAX_PATH_CHARS) return -1;
    std::memcpy(buffer, full.text, full.length);
    buffer[full.length] = '\0';
    return 0;
}

PathKind check_path(char buffer[PATH_BUFFER_BYTES], const char* path) {
    if (form_full_path(buffer, path) != 0) return PATH_INVALID;
    const size_t length = std::strlen(buffer);
    const bool root = length == 3 && buffer[2] == '\\';
    PathKind kind = root ? PATH_ROOT : PATH_DIR;
    char probe[PATH_BUFFER_BYTES + 5];
    std::memcpy(probe, buffer, length);
    std::strcpy(probe + length, root ? ".\\nul" : "\\nul");
    const DosStatus opened = dos_open(probe);
    if (opened.carry) kind = PATH_NOT_DIR;
    else dos_close(opened.ax);
    // The probe leaves the buffer as it found it; forming the path again gives the same text.
    form_full_path(buffer, path);
    return kind;
}

void upper_case_path(char* path) {
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (lead_at(path, i)) {
            if (path[i + 1] == '\0') break;
            ++i;
            continue;
        }
        path[i] = to_upper(path[i]);
    }
}

void split_path(const char* path, char drive[3], char directory[PATH_PART_BYTES],
                char name[PATH_PART_BYTES], char extension[PATH_PART_BYTES]) {
    size_t start = 0;
    drive[0] = '\0';
    if (path[0] != '\0' && path[1] == ':') {
        drive[0] = path[0];
        drive[1] = ':';
        drive[2] = '\0';
        start = 2;
    }
    // The last separator and the last dot after it, double-byte characters taken whole.
    size_t name_start = start;
    size_t dot = NO_DOT;
    size_t end = start;
    for (size_t i = start; path[i] != '\0'; ++i) {
        if (lead_at(path, i) && path[i + 1] != '\0') {
            ++i;
        } else if (is_separator(path[i])) {
            name_start = i + 1;
            dot = NO_DOT;
        } else if (path[i] == '.') {
            dot = i;
        }
        end = i + 1;
    }
    if (dot == NO_DOT) dot = end;
    auto copy_part = [](char* out, const char* from, size_t count) {
        if (count > PATH_PART_BYTES - 1) count = PATH_PART_BYTES - 1;
        std::memcpy(out, from, count);
        out[count] = '\0';
    };
    copy_part(directory, path + start, name_start - start);
    copy_part(name, path + name_start, dot - name_start);
    copy_part(extension, path + dot, end - dot);
}

int drive_number(const char* drive) { return drive[0] - 64; }

int prepare_tool_path(const char* argument, ToolPath* t, DriveParams* params, DiskFree* free_space,
                      ErrorCode* failure) {
    t->kind = check_path(t->path, argument);
    if (t->kind == PATH_INVALID) {
        *failure = ERR_BAD_DIRECTORY;
        return -1;
    }
    if (!dos_reads_alike(t->path)) refuse_misread_path();
    upper_case_path(t->path);
    split_path(t->path, t->drive, t->directory, t->name, t->extension);
    if (get_drive_params(drive_number(t->drive), params, free_space) != 0) {
        *failure = ERR_NOT_READY;
        return -1;
    }
    return 0;
}

DirImage load_tool_directory(const char* path, const DriveParams* params) {
    LoadFailure failure;
    DirImage image = load_directory(path, params, &failure);
    if (image.slots == nullptr) fatal_error(failure == LOAD_NO_DIRECTORY ? ERR_BAD_DIRECTORY : ERR_NO_MEMORY);
    return image;
}

void refuse_misread_path() {
    print_err("%s", MISREAD_PATH);
    end_program(EXIT_FATAL);
}

void fatal_error(ErrorCode code) {
    print_err("%s", MESSAGES[code]);
    end_program(EXIT_FATAL);
}
