// A board program file as the loader sees it: ELF32 header, loadable
// segments and named sections, read with the system's ELF definitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tk::board_test {

struct Segment {
  std::uint32_t type, offset, vaddr, paddr, filesz, memsz, flags;
};

struct Section {
  std::string name;
  std::uint32_t type, flags, addr, offset, size;
};

struct ProgramImage {
  std::vector<std::uint8_t> bytes;
  unsigned char elf_class = 0, data_encoding = 0;
  std::uint16_t type = 0, machine = 0;
  std::uint32_t entry = 0;
  std::vector<Segment> segments;
  std::vector<Section> sections;

  const Section* FindSection(const std::string& name) const;
};

// Throws std::runtime_error when the file is missing or not an ELF32 file.
ProgramImage ReadProgram(const std::string& path);

// Path of a built example: NAME-central.abs or NAME-cluster.abs.
std::string ExamplePath(const std::string& name, const std::string& core);

}  // namespace tk::board_test
