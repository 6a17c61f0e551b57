// lndos: the host DOS's own command, for a person at the Linux side of the images.
#include <cstdio>
#include <cstring>

#include "lndos/restore.h"

namespace {

const char USAGE[] = "usage: lndos --restore IMAGE\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--restore") == 0) return restore_image(argv[2]);
    std::fputs(USAGE, stderr);
    return 1;
}
