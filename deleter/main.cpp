#include "deleter/deleter.h"
#include "volume/volume.h"

int main(int argc, char** argv) {
    end_program(deleter_main(argc, dos_program_arguments(argc, argv)));
}
