// lnerase's entry point: the deleter's main routine, its exit code handed to DOS.
#include "deleter/deleter.h"
#include "volume/frame.h"

int main(int argc, char** argv) {
    end_program(deleter_main(argc, dos_program_arguments(argc, argv)));
}
