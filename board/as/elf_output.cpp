// The program file: one loadable segment per section with file bytes, every
// address a word address, every size in bytes, and a symbol table of the
// labels and constants.
#include <cstring>

#include "as/assembler.h"
#include "elf/tk_elf.h"

namespace tk::board::as {
namespace {

// Symbol codes of the format; the records header of hosts without <elf.h>
// defines none of them.
constexpr unsigned char kBindLocal = 0;
constexpr unsigned char kTypeNone = 0;
constexpr unsigned char kTypeObject = 1;
constexpr unsigned char kTypeFunc = 2;
constexpr Elf32_Half kAbsolute = 0xFFF1;

constexpr unsigned char Info(unsigned char bind, unsigned char type) {
  return static_cast<unsigned char>((bind << 4) | type);
}

// .symtab and its .strtab. Every symbol is local: the source has no way to
// export a name, so sh_info (the first non-local symbol) is the count.
// Labels of the executable section are functions, the others data; a
// constant is an absolute symbol without type.
void WriteSymbols(ELF& elf, const Program& program, const std::vector<ELF_SECTION*>& sections) {
  ELF_SECTION* symtab = elf.NewSection();
  symtab->SetName(".symtab");
  ELF_SECTION* strtab = elf.NewSection();
  strtab->SetName(".strtab");

  std::string names(1, '\0');
  std::vector<Elf32_Sym> records(1 + program.symbols.size(), Elf32_Sym{});
  for (std::size_t i = 0; i < program.symbols.size(); ++i) {
    const ProgramSymbol& p = program.symbols[i];
    Elf32_Sym& r = records[1 + i];
    r.st_name = static_cast<Elf32_Word>(names.size());
    names.append(p.name).push_back('\0');
    r.st_value = p.value;
    if (p.section < 0) {
      r.st_info = Info(kBindLocal, kTypeNone);
      r.st_shndx = kAbsolute;
      continue;
    }
    const auto index = static_cast<std::size_t>(p.section);
    const bool code = (program.sections[index].flags & SHF_EXECINSTR) != 0;
    r.st_size = p.size * 4;
    r.st_info = Info(kBindLocal, code ? kTypeFunc : kTypeObject);
    r.st_shndx = static_cast<Elf32_Half>(sections[index]->Index());
  }

  Elf32_Shdr& sh = symtab->Header();
  sh.sh_type = SHT_SYMTAB;
  sh.sh_link = strtab->Index();
  sh.sh_info = static_cast<Elf32_Word>(records.size());
  sh.sh_entsize = sizeof(Elf32_Sym);
  ELF_DATA* symbols = symtab->NewData();
  symbols->SetType(elf_type::kSym);
  const auto symbol_bytes = static_cast<std::uint32_t>(records.size() * sizeof(Elf32_Sym));
  std::memcpy(symbols->Allocate(symbol_bytes), records.data(), symbol_bytes);

  Elf32_Shdr& st = strtab->Header();
  st.sh_type = SHT_STRTAB;
  st.sh_addralign = 1;
  ELF_DATA* text = strtab->NewData();
  text->SetType(elf_type::kByte);
  const auto name_bytes = static_cast<std::uint32_t>(names.size());
  std::memcpy(text->Allocate(name_bytes), names.data(), name_bytes);
}

}  // namespace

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
  std::vector<ELF_SECTION*> sections;  // by index in program.sections
  for (const Section& s : program.sections) {
    ELF_SECTION* section = elf.NewSection();
    sections.push_back(section);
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
  WriteSymbols(elf, program, sections);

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
