// tk40912as: assembles one VX source file into a program file for the loader.
#include <iostream>

#include "as/command_line.h"

int main(int argc, char** argv) { return tk::board::as::RunAssembler(argc, argv, std::cout, std::cerr); }
