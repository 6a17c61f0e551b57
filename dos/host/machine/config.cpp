// The machine's configuration: which drives exist and what images they are, the current drive
// and directories, and the DOS version, read once from the environment when the host starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/host/bytes.h"
#include "dos/host/machine/machine.h"

namespace {

[[noreturn]] void machine_error(const char* variable, const std::string& what) {
    console_flush();
    std::fprintf(stderr, "%s: %s\n", variable, what.c_str());
    std::exit(1);
}

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool all_digits(const char* text, size_t count) {
    return count > 0 && std::strspn(text, "0123456789") >= count;
}

void configure_version(Machine& m) {
    const char* text = std::getenv("LNDOS_VERSION");
    if (text == nullptr || *text == '\0') return;
    const char* dot = std::strchr(text, '.');
    const size_t major_digits = dot == nullptr ? 0 : static_cast<size_t>(dot - text);
    const size_t minor_digits = dot == nullptr ? 0 : std::strlen(dot + 1);
    if (dot == nullptr || major_digits > 2 || minor_digits > 2 || !all_digits(text, major_digits) ||
        !all_digits(dot + 1, minor_digits) || std::atoi(text) < 2)
        machine_error("LNDOS_VERSION",
                      std::string(1, '\'').append(text).append("' is not a DOS version such as 6.22 or 3.30"));
    const int minor = std::atoi(dot + 1);
    // "3.3" is DOS 3.30, as DOS itself numbers it.
    m.major = static_cast<uint8_t>(std::atoi(text));
    m.minor = static_cast<uint8_t>(minor_digits == 1 ? minor * 10 : minor);
}

// A block device that a file system has mounted is in the kernel's hands: writing below it
// would corrupt both.
void refuse_mounted_device(const char* source, const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
    FILE* mounts = std::fopen("/proc/self/mounts", "r");
    if (mounts == nullptr) return;
    char device[4096];
    char rest[4096];
    bool mounted = false;
    while (!mounted && std::fscanf(mounts, "%4095s %4095[^\n]", device, rest) == 2) {
        struct stat other{};
        mounted = stat(device, &other) == 0 && S_ISBLK(other.st_mode) && other.st_rdev == st.st_rdev;
    }
    std::fclose(mounts);
    if (mounted) machine_error(source, "'" + path + "' is mounted; unmount it first");
}

}  // namespace

// For an LNDOS_DRIVES item that names no file and holds further X=image items after a blank or a
// comma ("A=a.img,B=b.img"), the line that says items are separated by ';'; otherwise "".
static std::string drives_misseparated(const std::string& item) {
    struct stat st{};
    if (item.size() < 3 || stat(item.c_str() + 2, &st) == 0) return "";
    std::string fixed = item.substr(0, 2);
    bool found = false;
    for (size_t i = 2; i < item.size(); ++i) {
        size_t next = i;
        while (next < item.size() && (item[next] == ' ' || item[next] == ',')) ++next;
        // A separator run followed by "X=" starts another item.
        if (next > i && next + 1 < item.size() && is_letter(item[next]) && item[next + 1] == '=') {
            fixed += ';';
            found = true;
            i = next - 1;
            continue;
        }
        fixed += item[i];
    }
    return found ? "'" + item + "': items are separated by ';', as in '" + fixed + "'" : "";
}

std::string parse_drives(const std::string& text, std::vector<DriveItem>* items) {
    items->clear();
    bool mapped[26] = {};
    for (const std::string& item : split_list(text)) {
        if (item.size() < 3 || !is_letter(item[0]) || item[1] != '=')
            return "'" + item + "' is not of the form X=image[#N]";
        if (const std::string why = drives_misseparated(item); !why.empty()) return why;
        const char letter = upper(item[0]);
        if (mapped[letter - 'A']) return std::string("drive ") + letter + ": is mapped twice";
        mapped[letter - 'A'] = true;
        items->push_back({letter, item, item.substr(2)});
    }
    return "";
}

// Takes "<mark>digits" (a sign allowed, to be refused) off the end of path.
static bool take_number(std::string* path, char mark, int* number) {
    const size_t at = path->rfind(mark);
    if (at == std::string::npos) return false;
    const char* text = path->c_str() + at + 1;
    const size_t sign = *text == '-' || *text == '+' ? 1 : 0;
    const size_t digits = path->size() - at - 1 - sign;
    if (digits == 0 || digits > 6 || !all_digits(text + sign, digits)) return false;
    *number = sign != 0 ? -1 : std::atoi(text);
    path->resize(at);
    return true;
}

const char* split_drive_image(const std::string& name, DriveImage* image) {
    *image = DriveImage{name};
    struct stat st{};
    if (stat(name.c_str(), &st) == 0) return nullptr;
    std::string path = name;
    const bool partition = take_number(&path, '#', &image->partition);
    const bool disk = take_number(&path, '@', &image->disk);
    if (!partition && !disk) return nullptr;
    if (partition && image->partition < 1) return "partitions are numbered from #1";
    if (disk && image->disk < 1) return "the disks of a D88 file are numbered from @1";
    image->path = path;
    return nullptr;
}

namespace {

// An image file of several names (hard links) is not written: a record lives beside one name,
// so a run stopped through that name would go unseen through the others.
void refuse_hard_links(const char* source, const std::string& path) {
    struct stat st{};
    if (!host_tool_writes() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink < 2)
        return;
    machine_error(source, "'" + path + "' has " + std::to_string(st.st_nlink) +
                              " names (hard links), and a run stopped through one would "
                              "go unseen through the others: the tools write to an image "
                              "of one name only");
}

// Where a drive's image was named, for the lines that refuse it: the variable, or the argument.
struct DriveSource {
    const char* label;   // starts each line
    const char* who;     // starts the undo record's lines
};

Disk* open_drive_image(Machine& m, const DriveSource& source, const std::string& item,
                       const DriveImage& image) {
    refuse_mounted_device(source.label, image.path);
    refuse_hard_links(source.label, image.path);
    Disk* disk = nullptr;
    const DiskAccess access = host_tool_writes() ? DISK_WRITE : DISK_READ;
    const std::string why = disk_open(image.path, access, &disk);
    if (why == DISK_IN_USE)
        machine_error(source.label, std::string(1, '\'').append(image.path).append("' is in use by another program"));
    if (!why.empty()) machine_error(source.label, "cannot open '" + image.path + "': " + why);
    // The trace is opened before the images of the arguments, and may name one of them.
    if (const char* trace_why = disk_trace_names(*disk))
        machine_error("LNDOS_TRACE", std::string("'") + std::getenv("LNDOS_TRACE") + "' " + trace_why);
    bool seen = false;
    for (const Disk* other : m.disks_taken_up) seen = seen || other == disk;
    if (!seen) {
        m.disks_taken_up.push_back(disk);
        const RecordOutcome outcome = disk_take_up_record(*disk, source.who);
        if (outcome == RECORD_REFUSED || (outcome == RECORD_WAITING && host_tool_writes())) {
            console_flush();
            std::exit(1);
        }
    }
    // A container the host DOS cannot read, damaged or of a format it does not read, is the
    // machine's mistake like a missing image: the line says what is wrong with it.
    bool refused = false;
    if (const std::string why_not = disk_open_container(*disk, image.disk, &refused);
        !why_not.empty())
        machine_error(source.label, "'" + item + "': " + why_not);
    return disk;
}

// Maps letter to the volume that image text (image[@K][#N]) names; item is the text as the
// lines that refuse it quote it.
void map_drive(Machine& m, const DriveSource& source, char letter, const std::string& item,
               const std::string& text) {
    DriveImage image;
    if (const char* why = split_drive_image(text, &image))
        machine_error(source.label, "'" + item + "': " + why);
    if (image.path.empty()) machine_error(source.label, "'" + item + "' names no image");
    FatVolume* v = new FatVolume;
    m.volumes.push_back(v);
    Disk* disk = open_drive_image(m, source, item, image);
    if (const std::string why = find_volume(*disk, image.partition, host_tool_writes(), &v->volume);
        !why.empty())
        machine_error(source.label, "'" + item + "': " + why);
    v->volume.letter = letter;
    describe_volume(*v);
    attach_drive(m, letter, v);
    m.drives[letter - 'A']->source = source.label;
}

void configure_drives(Machine& m, std::vector<char>* order) {
    const char* text = std::getenv("LNDOS_DRIVES");
    if (text == nullptr) return;
    m.drives_named = *text != '\0';
    std::vector<DriveItem> items;
    if (const std::string why = parse_drives(text, &items); !why.empty())
        machine_error("LNDOS_DRIVES", why);
    const DriveSource source{"LNDOS_DRIVES", "LNDOS_DRIVES"};
    for (const DriveItem& item : items) {
        map_drive(m, source, item.letter, item.item, item.image);
        order->push_back(item.letter);
    }
}

// The diagnostics of the disk layer: LNDOS_TRACE and LNDOS_STOP_AFTER_WRITES. They come after
// the drives, whose images and records the trace may not name.
void configure_test_aids() {
    if (const char* trace = std::getenv("LNDOS_TRACE"); trace != nullptr && *trace != '\0') {
        const char* why = disk_set_trace(trace);
        if (why == DISK_TRACE_UNOPENED)
            machine_error("LNDOS_TRACE", std::string("cannot open '") + trace + "'");
        if (why != nullptr) machine_error("LNDOS_TRACE", std::string("'") + trace + "' " + why);
    }
    if (const char* stop = std::getenv("LNDOS_STOP_AFTER_WRITES"); stop != nullptr && *stop != '\0') {
        const size_t digits = std::strlen(stop);
        if (!all_digits(stop, digits) || digits > 9 || std::atol(stop) < 1)
            machine_error("LNDOS_STOP_AFTER_WRITES", std::string("'") + stop + "' is not a count of writes");
        disk_set_stop_after_writes(std::atol(stop));
    }
}

void configure_current_directories(Machine& m, const std::vector<char>& order) {
    if (!order.empty()) m.current_drive = static_cast<uint8_t>(order.front() - 'A');
    const char* text = std::getenv("LNDOS_CWD");
    if (text == nullptr) return;
    bool first = true;
    // The refusals echo each item as it was typed: its code page 932 bytes would look garbled
    // at the terminal it came from.
    for (const std::string& typed : split_list(text)) {
        const std::string item = console_variable_text("LNDOS_CWD", typed.c_str());
        if (item.size() < 3 || !is_letter(item[0]) || item[1] != ':' ||
            (item[2] != '\\' && item[2] != '/'))
            machine_error("LNDOS_CWD", "'" + typed + "' is not of the form X:\\DIR");
        const char letter = upper(item[0]);
        Drive* d = m.drives[letter - 'A'];
        if (d == nullptr)
            machine_error("LNDOS_CWD", std::string("drive ") + letter + ": is not in LNDOS_DRIVES");
        std::string path;
        for (size_t i = 3; i < item.size(); ++i) {
            if (is_lead_byte(static_cast<uint8_t>(item[i]))) {
                path += item[i];
                if (i + 1 < item.size()) path += item[++i];
            } else {
                path += item[i] == '/' ? '\\' : upper(item[i]);
            }
        }
        while (!path.empty() && path.back() == '\\') path.pop_back();
        if (path.size() > 63)
            machine_error("LNDOS_CWD", "'" + typed + "' is longer than DOS's 64-byte directory");
        if (d->has_dpb && !directory_exists(*d->volume, path))
            machine_error("LNDOS_CWD", "'" + typed + "' is not a directory of the image");
        d->cwd = path;
        if (first) m.current_drive = static_cast<uint8_t>(letter - 'A');
        first = false;
    }
}

}  // namespace

void configure_console(Machine& m) {
    const char* text = std::getenv("LNDOS_CONSOLE");
    if (text == nullptr || *text == '\0') {
        m.utf8_console = locale_is_utf8();
        return;
    }
    m.console_named = true;
    if (!console_mode_named(text, &m.utf8_console))
        machine_error("LNDOS_CONSOLE", std::string("'") + text + "' is neither dos nor utf-8");
}

char map_image_argument(const std::string& argument, const std::string& image) {
    Machine& m = machine();
    char letter = 0;
    bool any = false;
    for (char c = 'Z'; c >= 'A'; --c) {
        any = any || m.drives[c - 'A'] != nullptr;
        if (m.drives[c - 'A'] == nullptr) letter = c;
    }
    const std::string label = "the argument '" + argument + "'";
    if (letter == 0) machine_error(label.c_str(), "every drive letter is mapped");
    map_drive(m, DriveSource{label.c_str(), "lndos"}, letter, image, image);
    // Without LNDOS_DRIVES the image is the machine's one drive, and so its current drive.
    if (!any) m.current_drive = static_cast<uint8_t>(letter - 'A');
    return letter;
}

void configure_machine(Machine& m) {
    configure_console(m);
    configure_version(m);
    std::vector<char> order;
    configure_drives(m, &order);
    configure_test_aids();
    configure_current_directories(m, order);
}
