#include "lister/lister.h"
#include "volume/volume.h"

int main(int argc, char** argv) {
    end_program(lister_main(argc, dos_program_arguments(argc, argv)));
}
