// The ELF32 records and constants of the ELF format, for hosts whose C
// library has no <elf.h> (Windows). Names, layouts and values are those the
// format defines, so the code reads the same on every host.
#ifndef TK_ELF_ELF32_RECORDS_H
#define TK_ELF_ELF32_RECORDS_H

#include <cstdint>

using Elf32_Half = std::uint16_t;
using Elf32_Word = std::uint32_t;
using Elf32_Sword = std::int32_t;
using Elf32_Addr = std::uint32_t;
using Elf32_Off = std::uint32_t;
using Elf32_Section = std::uint16_t;

constexpr int EI_NIDENT = 16;
constexpr int EI_MAG0 = 0;
constexpr int EI_MAG1 = 1;
constexpr int EI_MAG2 = 2;
constexpr int EI_MAG3 = 3;
constexpr int EI_CLASS = 4;
constexpr int EI_DATA = 5;
constexpr int EI_VERSION = 6;

constexpr unsigned char ELFMAG0 = 0x7F;
constexpr unsigned char ELFMAG1 = 'E';
constexpr unsigned char ELFMAG2 = 'L';
constexpr unsigned char ELFMAG3 = 'F';
constexpr unsigned char ELFCLASS32 = 1;
constexpr unsigned char ELFCLASS64 = 2;
// These values double as the encoding argument of the translation functions: 2 puts the most
// significant byte first, while 0 and 1 both mean least significant first.
constexpr unsigned char ELFDATANONE = 0;
constexpr unsigned char ELFDATA2LSB = 1;
constexpr unsigned char ELFDATA2MSB = 2;

constexpr Elf32_Half ET_EXEC = 2;

constexpr Elf32_Word SHT_NULL = 0;
constexpr Elf32_Word SHT_PROGBITS = 1;
constexpr Elf32_Word SHT_SYMTAB = 2;
constexpr Elf32_Word SHT_STRTAB = 3;
constexpr Elf32_Word SHT_RELA = 4;
constexpr Elf32_Word SHT_NOBITS = 8;
constexpr Elf32_Word SHT_REL = 9;

constexpr Elf32_Word SHF_WRITE = 0x1;
constexpr Elf32_Word SHF_ALLOC = 0x2;
constexpr Elf32_Word SHF_EXECINSTR = 0x4;

constexpr Elf32_Half SHN_UNDEF = 0;
// Section indices from here up are reserved, so ELF::GetSection takes its direct lookup only below
// this value.
constexpr Elf32_Half SHN_LORESERVE = 0xFF00;

constexpr Elf32_Word PT_LOAD = 1;

// ELF::ReadHeader copies the first 52 bytes of the image straight over this record and then
// translates it in place, so member order and widths must stay those of the file: 16 + 2*2 + 5*4 +
// 6*2 = 52.
struct Elf32_Ehdr {
  unsigned char e_ident[EI_NIDENT];
  Elf32_Half e_type;
  Elf32_Half e_machine;
  Elf32_Word e_version;
  Elf32_Addr e_entry;
  Elf32_Off e_phoff;
  Elf32_Off e_shoff;
  Elf32_Word e_flags;
  Elf32_Half e_ehsize;
  Elf32_Half e_phentsize;
  Elf32_Half e_phnum;
  Elf32_Half e_shentsize;
  Elf32_Half e_shnum;
  Elf32_Half e_shstrndx;
};

struct Elf32_Phdr {
  Elf32_Word p_type;
  Elf32_Off p_offset;
  Elf32_Addr p_vaddr;
  Elf32_Addr p_paddr;
  // A segment may take more memory than it has in the file: with p_filesz 0x100 and p_memsz 0x180
  // the last 0x80 bytes are zeros.
  Elf32_Word p_filesz;
  Elf32_Word p_memsz;
  Elf32_Word p_flags;
  Elf32_Word p_align;
};

struct Elf32_Shdr {
  Elf32_Word sh_name;
  Elf32_Word sh_type;
  Elf32_Word sh_flags;
  Elf32_Addr sh_addr;
  Elf32_Off sh_offset;
  Elf32_Word sh_size;
  Elf32_Word sh_link;
  Elf32_Word sh_info;
  Elf32_Word sh_addralign;
  Elf32_Word sh_entsize;
};

struct Elf32_Sym {
  Elf32_Word st_name;
  Elf32_Addr st_value;
  Elf32_Word st_size;
  // Binding in the upper four bits, type in the lower four: 0x12 is binding 1, type 2.
  unsigned char st_info;
  unsigned char st_other;
  Elf32_Section st_shndx;
};

struct Elf32_Rel {
  Elf32_Addr r_offset;
  // Symbol index in the upper 24 bits, relocation type in the low 8: 0x503 is symbol 5, type 3.
  Elf32_Word r_info;
};

struct Elf32_Rela {
  Elf32_Addr r_offset;
  Elf32_Word r_info;
  Elf32_Sword r_addend;
};

// Compilation stops if padding or a changed field alters a record's size.
static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32 && sizeof(Elf32_Shdr) == 40 &&
              sizeof(Elf32_Sym) == 16 && sizeof(Elf32_Rel) == 8 && sizeof(Elf32_Rela) == 12);

#endif  // TK_ELF_ELF32_RECORDS_H
