/*
 * Provides scratch files and turns library errors into plain strings that tests can compare.
 * Catch() runs an action and, if it throws an ELF_ERROR, records the class found by ClassOf() and
 * the streamed message. The file helpers share one directory, made on first use and removed at
 * exit.
 */
#include "support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <typeinfo>

namespace elf_test {

namespace {

// The scratch directory lives as long as the test process.
struct ScratchDirectory {
  // The process id keeps test processes that run at the same time apart.
  ScratchDirectory()
      : path(std::filesystem::temp_directory_path() / ("tk_elf_test_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload does not throw on a failed removal, which would end the process
    // inside a destructor.
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

std::string ScratchPath(const std::string& name) {
  static const ScratchDirectory dir;
  return (dir.path / name).string();
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// typeid on a reference to a polymorphic object gives its dynamic type, and the match is exact.
std::string ClassOf(const ELF_ERROR& error) {
  const std::type_info& t = typeid(error);
  if (t == typeid(ELF_ERROR_EHDR)) return "ELF_ERROR_EHDR";
  if (t == typeid(ELF_ERROR_UNKNOWN)) return "ELF_ERROR_UNKNOWN";
  if (t == typeid(ELF_ERROR_FILE)) return "ELF_ERROR_FILE";
  if (t == typeid(ELF_ERROR_TYPE)) return "ELF_ERROR_TYPE";
  if (t == typeid(ELF_ERROR_INTERNAL)) return "ELF_ERROR_INTERNAL";
  if (t == typeid(ELF_ERROR_EXIST)) return "ELF_ERROR_EXIST";
  if (t == typeid(ELF_ERROR_CLASS)) return "ELF_ERROR_CLASS";
  if (t == typeid(ELF_ERROR_OVERFLOW)) return "ELF_ERROR_OVERFLOW";
  if (t == typeid(ELF_ERROR)) return "ELF_ERROR";
  return "unknown";
}

// Other exceptions pass through to the test framework.
Caught Catch(const std::function<void()>& action) {
  Caught c;
  try {
    action();
  } catch (const ELF_ERROR& e) {
    c.thrown = true;
    c.cls = ClassOf(e);
    std::ostringstream rendered;
    rendered << e;
    c.text = rendered.str();
  }
  return c;
}

}  // namespace elf_test
