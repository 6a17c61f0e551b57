// lndos --records: every undo record of the state folder, and every record beside an image that
// is noted there, with the medium it was written for and its state.
#include "lndos/records.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "dos/host/disk/disk.h"
#include "dos/host/disk/undo_record.h"

namespace {

void print_record(const std::string& heading, const std::string& path) {
    const RecordReport report = disk_report_record(path);
    std::printf("%s:\n", heading.c_str());
    if (!report.medium.empty()) std::printf("  for %s\n", report.medium.c_str());
    std::printf("  state: %s\n", report.state.c_str());
}

}  // namespace

int list_records() {
    const char* why = nullptr;
    const std::string folder = undo_state_folder(&why);
    if (folder.empty()) {
        std::fprintf(stderr, "lndos: %s\n", why);
        return 1;
    }
    const std::vector<std::string> records = undo_state_records();
    const std::vector<std::string> notes = undo_state_notes();
    size_t listed = 0;
    for (const std::string& path : records) {
        print_record("'" + path + "'", path);
        ++listed;
    }
    for (const std::string& note : notes) {
        // A note whose record is gone (its image and record removed by hand) tells nothing.
        const std::string path = read_undo_note(note);
        struct stat st{};
        if (path.empty() || lstat(path.c_str(), &st) != 0) continue;
        print_record("'" + path + "', noted in '" + note + "'", path);
        ++listed;
    }
    if (listed == 0) std::printf("no undo record waits in '%s'\n", folder.c_str());
    return 0;
}
