// The medium a disk is, as the system knows it: an image file by its device and inode; a block
// device by the reader's path and by what the kernel knows of the medium in it (a loop device's
// backing file, a card's CID, a disk's WWN or serial). Two cards copied one from the other are
// alike in every sector; only this tells them apart.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "disk_internal.h"

namespace {

// The first line of a small file of sysfs or udev, blanks trimmed; empty where there is none.
std::string first_line(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return "";
    char line[1024];
    std::string text = std::fgets(line, sizeof line, f) != nullptr ? line : "";
    std::fclose(f);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
}

// The value of "E:KEY=" in udev's record of a device, if udev keeps one.
std::string udev_property(const std::string& device_numbers, const std::string& key) {
    FILE* f = std::fopen(("/run/udev/data/b" + device_numbers).c_str(), "r");
    if (f == nullptr) return "";
    const std::string wanted = "E:" + key + "=";
    char line[1024];
    std::string value;
    while (value.empty() && std::fgets(line, sizeof line, f) != nullptr) {
        std::string text = line;
        if (text.compare(0, wanted.size(), wanted) != 0) continue;
        value = text.substr(wanted.size());
        while (!value.empty() && value.back() == '\n') value.pop_back();
    }
    std::fclose(f);
    return value;
}

std::string loop_identity(uint64_t device, uint64_t inode, uint64_t offset, const std::string& file) {
    return "loop " + std::to_string(device) + " " + std::to_string(inode) + " " +
           std::to_string(offset) + " " + file;
}

// A loop device: its backing file, by device and inode as the kernel holds it open.
std::string loop_of(int fd, const std::string& sysfs) {
    loop_info64 info{};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return "";
    return loop_identity(info.lo_device, info.lo_inode, info.lo_offset,
                         first_line(sysfs + "/loop/backing_file"));
}

// A partition of a loop device, whose own descriptor the kernel does not answer for: the
// backing file that sysfs names, by its device and inode now.
std::string loop_partition_of(const std::string& parent) {
    const std::string file = first_line(parent + "/loop/backing_file");
    struct stat st{};
    if (file.empty() || stat(file.c_str(), &st) != 0) return "";
    const std::string offset = first_line(parent + "/loop/offset");
    return loop_identity(st.st_dev, st.st_ino, std::strtoull(offset.c_str(), nullptr, 10), file);
}

// What the kernel, or udev, calls the whole disk whose sysfs folder is parent: the card's own
// CID for an SD or MMC card, else a WWN or a serial (of a card reader, often the reader's own).
std::string disk_name_of(const std::string& parent) {
    const struct {
        const char* file;
        const char* label;
    } sources[] = {{"/device/cid", "cid"}, {"/wwid", "wwid"}, {"/device/wwid", "wwid"},
                   {"/device/serial", "serial"}};
    for (const auto& source : sources)
        if (const std::string v = first_line(parent + source.file); !v.empty())
            return std::string(source.label) + " " + v;
    const std::string numbers = first_line(parent + "/dev");
    for (const char* key : {"ID_WWN_WITH_EXTENSION", "ID_WWN", "ID_SERIAL"})
        if (const std::string v = udev_property(numbers, key); !v.empty())
            return "udev " + std::string(key) + " " + v;
    return "";
}

std::string kernel_identity(const Disk& d) {
    struct stat st{};
    if (fstat(d.fd, &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    const std::string sysfs = resolved("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                       std::to_string(minor(st.st_rdev)));
    const std::string partition = first_line(sysfs + "/partition");
    if (partition.empty()) {
        if (const std::string loop = loop_of(d.fd, sysfs); !loop.empty()) return loop;
        return disk_name_of(sysfs);
    }
    const std::string parent = sysfs.substr(0, sysfs.rfind('/'));
    std::string whole = loop_partition_of(parent);
    if (whole.empty()) whole = disk_name_of(parent);
    return whole.empty() ? "" : whole + " partition " + partition;
}

}  // namespace

UndoMedium medium_of(const Disk& d) {
    UndoMedium m;
    m.block_device = d.block_device;
    m.path = d.real_path;
    if (d.block_device) {
        m.kernel_id = kernel_identity(d);
    } else {
        m.device = d.device;
        m.inode = d.inode;
    }
    return m;
}

std::string medium_text(const UndoMedium& m) {
    if (!m.block_device)
        return quoted(m.path) + " (device " + std::to_string(m.device) + ", inode " +
               std::to_string(m.inode) + ")";
    const std::string& k = m.kernel_id;
    if (k.empty()) return quoted(m.path) + ", whose medium the kernel does not name";
    if (k.compare(0, 5, "loop ") == 0) {
        // "loop DEVICE INODE OFFSET FILE": the file is all that follows the third blank.
        size_t at = 5;
        for (int field = 0; field < 3 && at != 0; ++field) at = k.find(' ', at) + 1;
        if (at != 0 && at <= k.size()) return quoted(m.path) + ", the loop device of " + quoted(k.substr(at));
    }
    return quoted(m.path) + " (" + k + ")";
}
