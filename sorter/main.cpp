// lnorder's entry point: the sorter's main routine, its exit code handed to DOS.
#include "sorter/sorter.h"
#include "volume/frame.h"

int main(int argc, char** argv) {
    end_program(sorter_main(argc, dos_program_arguments(argc, argv)));
}
