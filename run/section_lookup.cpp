#include "section_lookup.h"

namespace tk40912::run {

// The ELF reader is not part of this build yet, so no lookup can succeed.
int LookupSectionAddress(const char*, const char*, uint32_t&) { return 1; }

}  // namespace tk40912::run
