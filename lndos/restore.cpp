// lndos --restore: an image's undo record taken up on purpose, through the same checks as a
// writing run's.
#include "lndos/restore.h"

#include <cstdio>

#include "dos/host/disk.h"

int restore_image(const std::string& path) {
    Disk* disk = nullptr;
    const char* why = disk_open(path, DISK_WRITE, &disk);
    // A container that cannot be read does not stop the restore: the record holds file offsets.
    if (disk == nullptr) {
        std::fprintf(stderr, "lndos: cannot open '%s': %s\n", path.c_str(), why);
        return 1;
    }
    if (!disk->writable) {
        std::fprintf(stderr, "lndos: '%s' cannot be opened for writing\n", path.c_str());
        return 1;
    }
    const RecordOutcome outcome = disk_take_up_record(*disk, "lndos");
    if (outcome == RECORD_NONE)
        std::fprintf(stderr, "lndos: '%s' has no undo record: nothing to restore\n", path.c_str());
    disk_close_all();
    return outcome == RECORD_REFUSED ? 1 : 0;
}
