// tk40912run: loads a program into one core of a TK409.12 board, runs it
// and reports its result.
#include <iostream>

#include "run_sequence.h"

int main(int argc, char** argv) {
  const int exit_code = tk::run::RunBatchLoader(argc, argv, std::cout);
  std::cout.flush();
  return exit_code;
}
