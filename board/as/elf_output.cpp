// The program file: one loadable segment per section with file bytes, every
// address a word address, every size in bytes.
#include <cstring>

#include "as/assembler.h"
#include "elf/tk_elf.h"

namespace tk::board::as {

void WriteElf(const Program& program, const std::string& path, std::uint32_t flags) {
  ELF elf(path.c_str(), elf_cmd::kCreate);
  Elf32_Ehdr* header = elf.NewEhdr(static_cast<std::uint16_t>(flags));
  header->e_ident[EI_DATA] = ELFDATA2LSB;
  header->e_type = ET_EXEC;
  header->e_entry = program.entry;

  struct Loaded {
    ELF_SECTION* section;
    const Section* source;
  };
  std::vector<Loaded> loaded;
  for (const Section& s : program.sections) {
    ELF_SECTION* section = elf.NewSection();
    section->SetName(s.name.c_str());
    Elf32_Shdr& h = section->Header();
    h.sh_type = s.nobits ? SHT_NOBITS : SHT_PROGBITS;
    h.sh_flags = s.flags;
    h.sh_addr = s.address;
    h.sh_addralign = 4;
    ELF_DATA* data = section->NewData();
    data->SetType(elf_type::kByte);
    const std::uint32_t bytes = s.size * 4;
    if (s.nobits) {
      data->SetSize(bytes);
      continue;
    }
    if (bytes == 0) continue;
    auto* out = static_cast<std::uint8_t*>(data->Allocate(bytes));
    for (std::size_t i = 0; i < s.words.size(); ++i) {
      const std::uint32_t w = s.words[i];
      out[4 * i + 0] = static_cast<std::uint8_t>(w);
      out[4 * i + 1] = static_cast<std::uint8_t>(w >> 8);
      out[4 * i + 2] = static_cast<std::uint8_t>(w >> 16);
      out[4 * i + 3] = static_cast<std::uint8_t>(w >> 24);
    }
    loaded.push_back({section, &s});
  }

  Elf32_Phdr* phdr = loaded.empty() ? nullptr : elf.NewPhdr(static_cast<std::uint16_t>(loaded.size()));
  elf.Update(elf_cmd::kLayOut);  // gives each section its file offset
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const Section& s = *loaded[i].source;
    Elf32_Phdr& p = phdr[i];
    p.p_type = PT_LOAD;
    p.p_offset = loaded[i].section->Header().sh_offset;
    p.p_vaddr = p.p_paddr = s.address;
    p.p_filesz = p.p_memsz = s.size * 4;
    p.p_flags = PF_R | ((s.flags & SHF_EXECINSTR) != 0 ? PF_X : 0u) | ((s.flags & SHF_WRITE) != 0 ? PF_W : 0u);
    p.p_align = 4;
  }
  elf.Update(elf_cmd::kWrite);
}

}  // namespace tk::board::as
