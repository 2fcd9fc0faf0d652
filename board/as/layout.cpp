// The layout between the passes: sections without a fixed address follow one
// another from kCodeStart (the ring goes to kRingDefault, the shared section
// to the shared region's start), no two sections overlap, the shared section
// stays inside the shared region, and every label gets its address.
#include "as/passes.h"
#include "tk40912/shared_region.h"
#include "tk40912/vx_isa.h"

namespace tk::board::as {

void Assembler::LayOut() {
  std::uint64_t cursor = kCodeStart;
  for (SectionState& s : sections_) {
    if (s.out.nobits) {
      if (!s.fixed) s.out.address = s.out.name == TK_SHARED_SECTION ? kSharedDefault : kRingDefault;
      continue;
    }
    if (!s.fixed) s.out.address = static_cast<std::uint32_t>(cursor);
    cursor = std::uint64_t{s.out.address} + s.out.size;
  }
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& a = sections_[i].out;
    if (std::uint64_t{a.address} + a.size > VX_WORD_ADDRESS_LIMIT) {
      Error(sections_[i].first_line, "section " + a.name + " ends beyond the word address space (0x40000000)");
      continue;
    }
    if (a.name == TK_SHARED_SECTION &&
        (a.address < kSharedDefault || std::uint64_t{a.address} + a.size > kSharedDefault + kSharedWords)) {
      Error(sections_[i].first_line, "section " + a.name + " (words " + Hex(a.address) + " to " +
                                         Hex(a.address + a.size - 1) + ") does not lie inside the shared region (words " +
                                         Hex(kSharedDefault) + " to " + Hex(kSharedDefault + kSharedWords - 1) + ")");
      continue;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const Section& b = sections_[j].out;
      if (a.size == 0 || b.size == 0) continue;
      if (a.address < std::uint64_t{b.address} + b.size && b.address < std::uint64_t{a.address} + a.size) {
        Error(sections_[i].first_line, "section " + a.name + " (words " + Hex(a.address) + " to " +
                                           Hex(a.address + a.size - 1) + ") overlaps section " + b.name +
                                           " (words " + Hex(b.address) + " to " + Hex(b.address + b.size - 1) + ")");
      }
    }
  }
  for (auto& [name, symbol] : symbols_) {
    if (symbol.label) symbol.value = sections_[static_cast<std::size_t>(symbol.section)].out.address + symbol.offset;
  }
  for (SectionState& s : sections_) {
    if (!s.out.nobits) s.out.words.assign(s.out.size, 0);
  }
}

}  // namespace tk::board::as
