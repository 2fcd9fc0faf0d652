// Section name helpers: default flags of standard names and the System V
// symbol hash.
#include <cstring>

#include "elf/file.h"

std::uint32_t SectionFlags(const char* name) {
  constexpr std::uint32_t kAllocExec = SHF_ALLOC | SHF_EXECINSTR;
  constexpr std::uint32_t kWriteAlloc = SHF_WRITE | SHF_ALLOC;
  if (name == nullptr || name[0] == '\0') return SHF_ALLOC;
  struct Standard {
    const char* name;
    std::uint32_t flags;
  };
  static constexpr Standard kStandard[] = {
      {".text", kAllocExec}, {".init", kAllocExec},  {".fini", kAllocExec},
      {".bss", kWriteAlloc}, {".common", kWriteAlloc}, {".data", kWriteAlloc},
      {".heap", kWriteAlloc}, {".stack", kWriteAlloc},
  };
  for (const Standard& s : kStandard) {
    // The second character selects the candidate; the name matches when it
    // begins with the whole standard name.
    if (name[1] == s.name[1] && std::strncmp(name, s.name, std::strlen(s.name)) == 0) {
      return s.flags;
    }
  }
  return SHF_ALLOC;
}

std::uint32_t Hash(const char* name) {
  std::uint32_t h = 0;
  if (name == nullptr) return 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    h = (h << 4) + *p;
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}
