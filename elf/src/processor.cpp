// Processor arguments of the VX target and their e_flags codes.
#include "elf/error.h"
#include "elf/file.h"

namespace {

std::uint32_t CodeOf(std::uint16_t processor) {
  if (processor <= 7) return processor;
  switch (processor) {
    case 0x11: return 1;
    case 0x12: return 2;
    case 0xFA32: return 0;
    case 0xFA33: return 3;
    default: throw ELF_ERROR_EHDR("Unknown target processor.\n");
  }
}

}  // namespace

// A nonzero override wins before the processor is checked, so even an unknown one passes then.
std::uint32_t ProcessorCode(std::uint16_t processor, std::uint32_t override_code) {
  if (override_code != 0) return override_code;
  return CodeOf(processor);
}

std::uint16_t GetProcessor(const Elf32_Ehdr* header) {
  if (header == nullptr || header->e_machine != kElfMachineVx) {
    throw ELF_ERROR_EHDR("Unknown target processor.\n");
  }
  // Yields the stored code, not the argument SetProcessor took: 0x12 is stored as 2 and comes back
  // as 2.
  return static_cast<std::uint16_t>(header->e_flags & 0xFFFF);
}

std::uint16_t SetProcessor(Elf32_Ehdr* header, std::uint16_t processor) {
  // Runs before the header is touched, so an unknown processor throws and leaves it unchanged.
  const std::uint32_t code = CodeOf(processor);
  if (header == nullptr) throw ELF_ERROR_EHDR("Elf error - Elf header not exist");
  // Replaces the whole field; flag bits set earlier are lost.
  header->e_flags = code;
  header->e_machine = kElfMachineVx;
  return kElfMachineVx;
}
