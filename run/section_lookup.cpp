#include "section_lookup.h"

#include <cstring>

#include "elf/tk_elf.h"

namespace tk::run {

int LookupSectionAddress(const char* program_file, const char* section_name, uint32_t& address) {
  try {
    ELF file(program_file, elf_cmd::kRead);
    if (file.Kind() != 1) return 1;
    const Elf32_Ehdr* header = file.GetEhdr(1);
    if (header == nullptr || header->e_type != 2) return 1;
    for (uint32_t index = 0; index < header->e_shnum; ++index) {
      ELF_SECTION* section = file.GetSection(index);
      const char* name = section->GetName();  // null: no section-name table
      if (name != nullptr && std::strcmp(name, section_name) == 0) {
        address = section->Header().sh_addr;
        return 0;
      }
    }
    return 1;
  } catch (...) {
    // An unreadable file and every error of the ELF reader are a failed lookup.
    return 1;
  }
}

}  // namespace tk::run
