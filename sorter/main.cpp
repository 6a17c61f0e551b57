#include "sorter/sorter.h"
#include "volume/volume.h"

int main(int argc, char** argv) {
    end_program(sorter_main(argc, dos_program_arguments(argc, argv)));
}
