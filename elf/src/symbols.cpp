/*
 * Walks all symbol tables of an ELF file and hands each named symbol that belongs to an ordinary
 * section to a callback. Names come from the string table that the symbol section's sh_link
 * selects.
 */
#include "elf/symbols.h"

void ForEachSectionSymbol(ELF& file, const std::function<void(const Elf32_Sym& symbol, const char* name)>& visit) {
  const Elf32_Ehdr* header = file.GetEhdr(1);
  if (header == nullptr) return;
  for (std::uint32_t index = 0; index < header->e_shnum; ++index) {
    ELF_SECTION* section = file.GetSection(index);
    if (section == nullptr || section->Header().sh_type != SHT_SYMTAB) continue;
    const std::uint32_t strings = section->Header().sh_link;
    for (ELF_DATA* data = section->GetData(); data != nullptr; data = section->GetData(data)) {
      if (data->Buffer() == nullptr) continue;
      const auto* symbols = static_cast<const Elf32_Sym*>(data->Buffer());
      for (std::uint32_t i = 0; i < data->Size() / sizeof(Elf32_Sym); ++i) {
        const Elf32_Sym& symbol = symbols[i];
        // Leaves out undefined symbols and those with reserved indices, such as absolute and
        // common ones.
        if (symbol.st_shndx == 0 || symbol.st_shndx >= SHN_LORESERVE || symbol.st_name == 0) continue;
        const char* name = file.GetString(strings, symbol.st_name);
        if (name != nullptr && name[0] != '\0') visit(symbol, name);
      }
    }
  }
}
