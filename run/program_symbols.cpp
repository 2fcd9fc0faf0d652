#include "program_symbols.h"

#include <cstdio>
#include <cstring>

#include "elf/tk_elf.h"

#if TK_HAVE_LIBDW
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tk::run {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr unsigned char kTypeObject = 1;
constexpr unsigned char kTypeFunction = 2;
constexpr unsigned char kTypeNone = 0;

// Whether `address` lies in the section that `symbol` belongs to (always,
// for a symbol of no section or of a special one).
bool InOwnSection(ELF& file, const Elf32_Sym& symbol, std::uint32_t address) {
  constexpr std::uint16_t kFirstReservedIndex = 0xFF00;
  if (symbol.st_shndx == 0 || symbol.st_shndx >= kFirstReservedIndex) return true;
  ELF_SECTION* section = file.GetSection(symbol.st_shndx);
  if (section == nullptr) return false;
  const Elf32_Shdr& header = section->Header();
  return address >= header.sh_addr && address - header.sh_addr < header.sh_size;
}

// The symbol of the program's symbol table that holds `address`: the one
// with the greatest value at or below it whose size (when it has one) reaches
// it; a function before a plain label at the same value.
void FindSymbol(const char* program_file, std::uint32_t address, CodePlace& place) {
  ELF file(program_file, elf_cmd::kRead);
  if (file.Kind() != 1) return;
  const Elf32_Ehdr* header = file.GetEhdr(1);
  if (header == nullptr) return;
  const bool arm = header->e_machine == kMachineArm;
  bool found = false;
  std::uint32_t best_value = 0;
  bool best_is_function = false;
  ForEachSectionSymbol(file, [&](const Elf32_Sym& symbol, const char* name) {
    const unsigned char type = symbol.st_info & 0xF;
    if (type != kTypeFunction && type != kTypeNone && type != kTypeObject) return;
    // ARM mapping symbols ($a, $t, $d) mark code and data, not places.
    if (name[0] == '$') return;
    // Thumb functions carry bit 0 in their value.
    const std::uint32_t value = arm && type == kTypeFunction ? symbol.st_value & ~1u : symbol.st_value;
    if (value > address || (symbol.st_size != 0 && address - value >= symbol.st_size)) return;
    // An ARM symbol names only addresses of its own section: a linker
    // script's end label does not name the memory that follows an image.
    if (arm && !InOwnSection(file, symbol, address)) return;
    const bool is_function = type == kTypeFunction;
    if (found && (value < best_value || (value == best_value && (best_is_function || !is_function)))) return;
    found = true;
    best_value = value;
    best_is_function = is_function;
    place.function = name;
    place.offset = address - value;
  });
}

#if TK_HAVE_LIBDW
// The source line of `address` from the file's DWARF line table.
void FindLine(const char* program_file, std::uint32_t address, CodePlace& place) {
  const int fd = ::open(program_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  if (dwarf != nullptr) {
    Dwarf_Die unit_die;
    Dwarf_Die* unit = dwarf_addrdie(dwarf, address, &unit_die);
    // Without address ranges, the unit whose code holds the address.
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    std::size_t header_size = 0;
    while (unit == nullptr && dwarf_nextcu(dwarf, offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
      if (dwarf_offdie(dwarf, offset + header_size, &unit_die) != nullptr && dwarf_haspc(&unit_die, address) == 1) {
        unit = &unit_die;
      }
      offset = next;
    }
    Dwarf_Line* line = unit != nullptr ? dwarf_getsrc_die(unit, address) : nullptr;
    int number = 0;
    const char* source = line != nullptr ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
    if (source != nullptr && dwarf_lineno(line, &number) == 0 && number > 0) {
      const char* slash = std::strrchr(source, '/');
      place.file = slash != nullptr ? slash + 1 : source;
      place.line = static_cast<unsigned>(number);
    }
    dwarf_end(dwarf);
  }
  ::close(fd);
}
#endif

}  // namespace

CodePlace LocateCode(const char* program_file, std::uint32_t address) {
  CodePlace place;
  try {
    FindSymbol(program_file, address, place);
  } catch (...) {
    // A file the ELF reader refuses names no function.
    place = CodePlace{};
  }
#if TK_HAVE_LIBDW
  FindLine(program_file, address, place);
#endif
  return place;
}

std::string DescribePlace(const CodePlace& place) {
  std::string text;
  if (!place.function.empty()) {
    text = place.function;
    if (place.offset != 0) {
      char offset[16];
      std::snprintf(offset, sizeof offset, "+0x%x", place.offset);
      text += offset;
    }
  }
  if (!place.file.empty()) {
    if (!text.empty()) text += ", ";
    text += place.file + ":" + std::to_string(place.line);
  }
  return text;
}

}  // namespace tk::run
