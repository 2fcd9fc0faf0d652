/*
 * Loads a whole ELF32 file into memory and copies its header, segments and sections into plain
 * structs for the tests to check. ReadProgram checks the magic and the class before it follows any
 * offset, then walks the two header tables. Each structure is fetched through At, which throws
 * when it would pass the end, so a truncated table raises an exception.
 */
#include "program_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef TK_ARM_EXAMPLES_DIR
#error "TK_ARM_EXAMPLES_DIR must name the directory of the built ARM examples"
#endif

namespace tk::board_test {
namespace {

template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
  // Offsets are 64 bits wide, so sums of 32-bit header fields do not wrap round before this check.
  if (offset + sizeof(T) > bytes.size()) throw std::runtime_error("ELF structure past the end of the file");
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

// Returns the first match, as a pointer into this image's own vector: it must not outlive the
// image.
const Section* ProgramImage::FindSection(const std::string& name) const {
  for (const auto& section : sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

ProgramImage ReadProgram(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  ProgramImage image;
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto header = At<Elf32_Ehdr>(image.bytes, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) throw std::runtime_error(path + " is not an ELF file");
  image.elf_class = header.e_ident[EI_CLASS];
  image.data_encoding = header.e_ident[EI_DATA];
  if (image.elf_class != ELFCLASS32) throw std::runtime_error(path + " is not an ELF32 file");
  image.type = header.e_type;
  image.machine = header.e_machine;
  image.entry = header.e_entry;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    const auto ph = At<Elf32_Phdr>(image.bytes, header.e_phoff + std::uint64_t{header.e_phentsize} * i);
    image.segments.push_back({ph.p_type, ph.p_offset, ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_memsz, ph.p_flags});
  }
  // Without sections there is no name table to read, so this must come before the lookup below.
  if (header.e_shnum == 0) return image;
  const auto names = At<Elf32_Shdr>(image.bytes, header.e_shoff + std::uint64_t{header.e_shentsize} * header.e_shstrndx);
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const auto sh = At<Elf32_Shdr>(image.bytes, header.e_shoff + std::uint64_t{header.e_shentsize} * i);
    std::string name;
    // A name runs to its zero byte; one that never ends makes At throw.
    for (std::uint64_t at = std::uint64_t{names.sh_offset} + sh.sh_name; At<char>(image.bytes, at) != 0; ++at) {
      name += At<char>(image.bytes, at);
    }
    image.sections.push_back({name, sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_offset, sh.sh_size});
  }
  return image;
}

std::string ExamplePath(const std::string& name, const std::string& core) {
  return std::string(TK_ARM_EXAMPLES_DIR) + "/" + name + "-" + core + ".abs";
}

}  // namespace tk::board_test
