// Program loading: puts an ELF32 program into a core and starts it.
#include "export_guard.h"
#include "library_lock.h"
#include "descriptors.h"

using namespace tk40912;

namespace {

// The loader needs the ELF reader, which this build does not link yet: a
// load checks its arguments and then fails without touching the board.
int32_t LoadProgram(AccessDesc* access, bool has_source) {
  LibraryLockGuard lock;
  if (!IsValid(access) || !has_source) return PL_ERROR;
  return PL_ERROR;
}

}  // namespace

extern "C" {

PL_API int32_t PL_LoadProgramFile(AccessDesc* access, const char* file_name) {
  return GuardedExport([&] { return LoadProgram(access, file_name != nullptr); });
}

PL_API int32_t PL_LoadProgramFile_Int(AccessDesc* access, const char* file_name) {
  return GuardedExport([&] { return LoadProgram(access, file_name != nullptr); });
}

PL_API int32_t PL_LoadProgram(AccessDesc* access, const void* image, uint32_t size) {
  return GuardedExport([&] { return LoadProgram(access, image != nullptr && size != 0); });
}

}  // extern "C"
