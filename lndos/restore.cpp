// lndos --restore: an image's undo record taken up on purpose, through the same checks as a
// writing run's; and lndos --forget, which puts a record aside.
#include "lndos/restore.h"

#include <sys/stat.h>

#include <cstdio>

#include "dos/host/disk/disk.h"
#include "dos/host/disk/undo_record.h"

int restore_image(const std::string& path) {
    Disk* disk = nullptr;
    const std::string why = disk_open(path, DISK_WRITE, &disk);
    // A container that cannot be read does not stop the restore: the record holds file offsets.
    if (disk == nullptr) {
        std::fprintf(stderr, "lndos: cannot open '%s': %s\n", path.c_str(), why.c_str());
        return 1;
    }
    if (!disk_writable(*disk)) {
        std::fprintf(stderr, "lndos: '%s' cannot be opened for writing\n", path.c_str());
        return 1;
    }
    const RecordOutcome outcome = disk_take_up_record(*disk, "lndos", RECORD_ON_PURPOSE);
    if (outcome == RECORD_NONE)
        std::fprintf(stderr, "lndos: '%s' has no undo record: nothing to restore\n", path.c_str());
    disk_close_all();
    return outcome == RECORD_REFUSED || outcome == RECORD_WAITING ? 1 : 0;
}

int forget_record(const std::string& path) {
    struct stat st{};
    const std::string suffix = UNDO_SUFFIX;
    if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        std::fprintf(stderr, "lndos: '%s' is not named as an undo record (*%s)\n", path.c_str(),
                     UNDO_SUFFIX);
        return 1;
    }
    const bool there = lstat(path.c_str(), &st) == 0;
    if (!there || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "lndos: '%s' is no undo record: %s\n", path.c_str(),
                     there ? "not a regular file" : "there is no such file");
        return 1;
    }
    const char* why = nullptr;
    const std::string aside = forget_undo_file(path, &why);
    if (aside.empty()) {
        std::fprintf(stderr, "lndos: '%s' cannot be put aside: %s\n", path.c_str(), why);
        return 1;
    }
    std::fprintf(stderr, "lndos: '%s' is put aside as '%s': no run applies it now, and moving it "
                         "back makes it a record again\n",
                 path.c_str(), aside.c_str());
    return 0;
}
