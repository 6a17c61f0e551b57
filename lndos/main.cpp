// lndos: the host DOS's own command, for a person at the Linux side of the images.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lndos/inspect.h"
#include "lndos/records.h"
#include "lndos/restore.h"

namespace {

const char USAGE[] =
    "usage: lndos [IMAGE[@K][#N]...] | lndos --restore IMAGE | lndos --forget RECORD | lndos --records\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--restore") == 0) return restore_image(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--forget") == 0) return forget_record(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--records") == 0) return list_records();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("lndos (lntools) %s\n", LN_VERSION);
        return 0;
    }
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            std::fputs(USAGE, stderr);
            return 1;
        }
        images.push_back(argv[i]);
    }
    return inspect_images(images);
}
