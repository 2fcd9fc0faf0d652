// Finding a section's address in the program file, for --recv_sect= and
// --send_sect=.
#pragma once

#include <cstdint>

namespace tk::run {

// 0 and the section's sh_addr in `address` when the executable ELF file has
// a section of exactly that name; 1 otherwise.
int LookupSectionAddress(const char* program_file, const char* section_name, uint32_t& address);

}  // namespace tk::run
