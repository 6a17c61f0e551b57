// lnview's entry point: the lister's main routine, its exit code handed to DOS.
#include "lister/lister.h"
#include "volume/frame.h"

int main(int argc, char** argv) {
    end_program(lister_main(argc, dos_program_arguments(argc, argv)));
}
