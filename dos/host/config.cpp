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

#include "dos/host/host_internal.h"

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

void configure_version(Machine& m) {
    const char* text = std::getenv("LNDOS_VERSION");
    if (text == nullptr || *text == '\0') return;
    unsigned major = 0, minor = 0;
    int used = 0;
    const int minor_digits = [&] {
        const char* dot = std::strchr(text, '.');
        return dot == nullptr ? 0 : static_cast<int>(std::strspn(dot + 1, "0123456789"));
    }();
    if (std::sscanf(text, "%u.%u%n", &major, &minor, &used) != 2 ||
        used != static_cast<int>(std::strlen(text)) || major < 2 || major > 99 ||
        minor_digits < 1 || minor_digits > 2)
        machine_error("LNDOS_VERSION",
                      "'" + std::string(text) + "' is not a DOS version such as 6.22 or 3.30");
    // "3.3" is DOS 3.30, as DOS itself numbers it.
    m.major = static_cast<uint8_t>(major);
    m.minor = static_cast<uint8_t>(minor_digits == 1 ? minor * 10 : minor);
}

// A block device that a file system has mounted is in the kernel's hands: writing below it
// would corrupt both.
void refuse_mounted_device(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
    FILE* mounts = std::fopen("/proc/self/mounts", "r");
    if (mounts == nullptr) return;
    char source[4096];
    char rest[4096];
    bool mounted = false;
    while (!mounted && std::fscanf(mounts, "%4095s %4095[^\n]", source, rest) == 2) {
        struct stat other{};
        mounted = stat(source, &other) == 0 && S_ISBLK(other.st_mode) && other.st_rdev == st.st_rdev;
    }
    std::fclose(mounts);
    if (mounted) machine_error("LNDOS_DRIVES", "'" + path + "' is mounted; unmount it first");
}

// Decides from the volume's boot sector whether DOS can describe it, and builds its parameter
// block if so.
void describe_volume(Drive& d, uint8_t major) {
    uint8_t boot[512] = {};
    const bool read = d.length >= sizeof boot &&
                      pread(d.fd, boot, sizeof boot, static_cast<off_t>(d.offset)) == sizeof boot;
    d.why_not = read ? check_boot_sector(decode_boot_sector(boot), d.length, &d.geometry)
                     : "image too short for a boot sector";
    d.described = d.why_not == nullptr;
    if (d.described) build_dpb(d, major);
}

void configure_drives(Machine& m, std::vector<char>* order) {
    const char* text = std::getenv("LNDOS_DRIVES");
    if (text == nullptr) return;
    for (const std::string& item : split_list(text)) {
        if (item.size() < 3 || !is_letter(item[0]) || item[1] != '=')
            machine_error("LNDOS_DRIVES", "'" + item + "' is not of the form X=image[#N]");
        const char letter = upper(item[0]);
        std::string path = item.substr(2);
        int partition = 0;
        const size_t hash = path.rfind('#');
        if (hash != std::string::npos && hash + 2 == path.size() && path[hash + 1] >= '1' &&
            path[hash + 1] <= '4') {
            partition = path[hash + 1] - '0';
            path.resize(hash);
        } else if (hash != std::string::npos && hash + 1 < path.size() &&
                   std::strspn(path.c_str() + hash + 1, "0123456789") == path.size() - hash - 1) {
            machine_error("LNDOS_DRIVES", "'" + item + "': the partition number must be 1 to 4");
        }
        if (path.empty()) machine_error("LNDOS_DRIVES", "'" + item + "' names no image");
        if (m.drives[letter - 'A'] != nullptr)
            machine_error("LNDOS_DRIVES", std::string("drive ") + letter + ": is mapped twice");

        Drive* d = new Drive;
        d->letter = letter;
        d->image_path = path;
        refuse_mounted_device(path);
        open_image(*d);
        if (!restore_from_undo_record(*d))
            machine_error("LNDOS_DRIVES", "'" + path + "': the undo record of an interrupted run at '" +
                                              undo_record_path(*d) + "' could not be applied");
        const off_t end = lseek(d->fd, 0, SEEK_END);
        const uint64_t image_bytes = end < 0 ? 0 : static_cast<uint64_t>(end);
        if (const char* why = locate_volume(d->fd, image_bytes, partition, &d->offset, &d->length))
            machine_error("LNDOS_DRIVES", "'" + item + "': " + why);
        describe_volume(*d, m.major);
        m.drives[letter - 'A'] = d;
        order->push_back(letter);
    }
}

void configure_test_aids(Machine& m) {
    if (const char* trace = std::getenv("LNDOS_TRACE"); trace != nullptr && *trace != '\0') {
        m.trace_fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m.trace_fd < 0) machine_error("LNDOS_TRACE", std::string("cannot open '") + trace + "'");
    }
    if (const char* stop = std::getenv("LNDOS_STOP_AFTER_WRITES"); stop != nullptr && *stop != '\0') {
        char* end = nullptr;
        m.stop_after_writes = std::strtol(stop, &end, 10);
        if (*end != '\0' || m.stop_after_writes < 1)
            machine_error("LNDOS_STOP_AFTER_WRITES", std::string("'") + stop + "' is not a count of writes");
    }
}

void configure_current_directories(Machine& m, const std::vector<char>& order) {
    if (!order.empty()) m.current_drive = static_cast<uint8_t>(order.front() - 'A');
    const char* text = std::getenv("LNDOS_CWD");
    if (text == nullptr) return;
    bool first = true;
    for (const std::string& item : split_list(console_variable_text("LNDOS_CWD", text))) {
        if (item.size() < 3 || !is_letter(item[0]) || item[1] != ':' ||
            (item[2] != '\\' && item[2] != '/'))
            machine_error("LNDOS_CWD", "'" + item + "' is not of the form X:\\DIR");
        const char letter = upper(item[0]);
        Drive* d = m.drives[letter - 'A'];
        if (d == nullptr)
            machine_error("LNDOS_CWD", std::string("drive ") + letter + ": is not in LNDOS_DRIVES");
        std::string path;
        for (size_t i = 3; i < item.size(); ++i) {
            const uint8_t c = static_cast<uint8_t>(item[i]);
            if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
                path += item[i];
                if (i + 1 < item.size()) path += item[++i];
            } else {
                path += item[i] == '/' ? '\\' : upper(item[i]);
            }
        }
        while (!path.empty() && path.back() == '\\') path.pop_back();
        if (path.size() > 63)
            machine_error("LNDOS_CWD", "'" + item + "' is longer than DOS's 64-byte directory");
        if (d->described && !directory_exists(*d, path))
            machine_error("LNDOS_CWD", "'" + item + "' is not a directory of the image");
        d->cwd = path;
        if (first) m.current_drive = static_cast<uint8_t>(letter - 'A');
        first = false;
    }
}

}  // namespace

void configure_console(Machine& m) {
    const char* text = std::getenv("LNDOS_CONSOLE");
    if (text != nullptr && !console_mode_named(text, &m.utf8_console))
        machine_error("LNDOS_CONSOLE", std::string("'") + text + "' is neither dos nor utf-8");
}

void configure_machine(Machine& m) {
    configure_console(m);
    configure_test_aids(m);
    configure_version(m);
    std::vector<char> order;
    configure_drives(m, &order);
    configure_current_directories(m, order);
}
