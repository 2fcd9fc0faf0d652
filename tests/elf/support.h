// Helpers shared by the ELF library tests: files in a scratch directory and
// capture of thrown errors with their exact class and text.
#ifndef TK_TESTS_ELF_SUPPORT_H
#define TK_TESTS_ELF_SUPPORT_H

#include <functional>
#include <string>

#include "elf/tk_elf.h"
#include "image_builder.h"

namespace elf_test {

// A path in a scratch directory of this test process.
std::string ScratchPath(const std::string& name);
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// Exact class of an error, e.g. "ELF_ERROR_FILE".
std::string ClassOf(const ELF_ERROR& error);

struct Caught {
  bool thrown = false;
  std::string cls;   // exact class
  std::string text;  // rendered parts
};
Caught Catch(const std::function<void()>& action);

}  // namespace elf_test

#endif
