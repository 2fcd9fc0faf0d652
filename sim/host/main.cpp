// tk40912sim: the board host. See HostUsage() for the command line.
#include <iostream>

#include "host_program.h"

int main(int argc, char** argv) { return tk::sim::host::RunBoardHost(argc, argv, std::cout, std::cerr); }
