/*
 * Reads from the section headers of a program's ELF file where its status block and request ring
 * lie, so that the host I/O loop can poll them. One walk over the sections fills a RingLayout, and
 * only a program with both areas gets one.
 */
#include "exchange_sections.h"

#include <cstring>
#include <exception>

#include "elf/tk_elf.h"

namespace tk::hostio {
namespace {

constexpr uint16_t kMachineArm = 40;

}  // namespace

std::optional<RingLayout> FindExchangeSections(const char* program_file, std::ostream& errors) {
  ELF file(program_file, elf_cmd::kRead);
  RingLayout layout;
  const Elf32_Ehdr* header = file.GetEhdr(1);
  // An ARM core's descriptor takes byte addresses, a VX core's words.
  if (header != nullptr && header->e_machine == kMachineArm) layout.unit = 4;
  bool status_found = false;
  bool ring_found = false;
  try {
    for (ELF_SECTION* s = file.NextSection(nullptr); s != nullptr; s = file.NextSection(s)) {
      const char* name = s->GetName();
      if (name == nullptr) continue;
      if (std::strcmp(name, TK_RPC_STATUS_SECTION) == 0) {
        layout.status_addr = s->Header().sh_addr;
        // A section too short for one whole word counts as missing: 3 / 4 is 0, 4 / 4 is 1.
        status_found = s->Header().sh_size / 4 != 0;
      } else if (std::strcmp(name, TK_RPC_RING_SECTION) == 0) {
        layout.ring_addr = s->Header().sh_addr;
        ring_found = s->Header().sh_size / 4 != 0;
      }
    }
  } catch (const ELF_ERROR&) {
    errors << "\nerror in VX_IO_Service\n" << std::flush;
    throw;
  } catch (const std::exception& error) {
    errors << "\nerror in VX_IO_Service: " << error.what() << "\n" << std::flush;
    throw;
  }
  if (!status_found || !ring_found) return std::nullopt;
  return layout;
}

}  // namespace tk::hostio
