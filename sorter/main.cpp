#include "sorter/sorter.h"
#include "volume/frame.h"

int main(int argc, char** argv) { end_program(sorter_main(argc, argv)); }
