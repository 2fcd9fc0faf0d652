// Program loading: puts an ELF32 program into a core's memory and starts the
// core.
#include <sys/stat.h>

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "board_primitives.h"
#include "elf/tk_elf.h"
#include "tk40912/board_map.h"
#include "export_guard.h"
#include "library_lock.h"
#include "memory_block.h"
#include "platform/large_buffer.h"

using namespace tk;

namespace {

constexpr uint16_t kMachineArm = 40;
constexpr uint16_t kMachineVx = 0xFA32;
constexpr uint16_t kExecutable = 2;
constexpr uint32_t kLoadable = 1;

// Why a program is refused; the reasons stay inside the library.
enum class Refusal { WrongMachine, BadFileType, NoSegments, BadAddressRanges, LoadFailed };

int32_t CodeOf(Refusal refusal) { return refusal == Refusal::BadAddressRanges ? PL_RANGE_ERROR : PL_ERROR; }

// Where the program comes from: a named file or an image in memory.
struct Source {
  const char* file_name = nullptr;
  const void* image = nullptr;
  uint32_t size = 0;
};

// The bytes the source can hold: no segment may claim more than that.
std::optional<uint64_t> SourceSize(const Source& source) {
  if (source.image != nullptr) return source.size;
  struct stat info {};
  if (::stat(source.file_name, &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

bool MachineFits(const AccessDesc* access, const Elf32_Ehdr& header) {
  if (access->core < 0) return header.e_machine == kMachineArm;
  return header.e_machine == kMachineVx && (header.e_flags == 4 || header.e_flags == 6);
}

// Checks and writes every loadable segment; nullopt when all went well.
std::optional<Refusal> WriteSegments(AccessDesc* access, ELF& file, const Elf32_Ehdr& header, AccessMode mode,
                                     uint64_t source_size) {
  const Elf32_Phdr* table = file.GetPhdr();
  for (uint32_t i = 0; i < header.e_phnum; ++i) {
    const Elf32_Phdr& segment = table[i];
    if (segment.p_type != kLoadable || segment.p_memsz == 0) continue;
    uint32_t byte_address = segment.p_paddr;
    if (access->core >= 0) {
      if (segment.p_paddr >= 0x40000000) return Refusal::BadAddressRanges;
      byte_address = 4 * segment.p_paddr;
    }
    if (TranslateAddress(access->cluster, access->core, byte_address, segment.p_memsz, mode) == 0) {
      return Refusal::BadAddressRanges;
    }
    if (segment.p_filesz == 0) continue;
    // A segment that claims more bytes than the file holds cannot be read;
    // refuse it before allocating for it.
    if (uint64_t{segment.p_offset} + segment.p_filesz > source_size) return Refusal::LoadFailed;
    // A file part larger than the segment itself would write past the range
    // checked above.
    if (segment.p_filesz > segment.p_memsz) return Refusal::LoadFailed;
    // From a named file over PCIe the bytes go from the file to the board
    // with no copy here.
    int descriptor = -1;
    uint64_t position = 0;
    if (BoardWritesFromFiles(access->board) && file.SegmentInFile(&segment, descriptor, position)) {
      if (MemoryBlockWriteFromFile(access, descriptor, position, segment.p_paddr, segment.p_filesz / 4) != PL_OK) {
        return Refusal::LoadFailed;
      }
      continue;
    }
    // Left uninitialised: the segment's bytes fill it at once, and a large
    // segment is not written twice.
    platform::LargeBuffer words((uint64_t{segment.p_filesz} + 3) / 4 * 4);
    if (!words) return Refusal::LoadFailed;
    file.LoadSegment(&segment, words.as<uint32_t>(), true);
    if (MemoryBlockTransfer(access, words.as<uint32_t>(), segment.p_paddr, segment.p_filesz / 4, AccessMode::Write) !=
        PL_OK) {
      return Refusal::LoadFailed;
    }
  }
  return std::nullopt;
}

// Marks the program loaded and tells the core to start at `entry`.
bool StartCore(AccessDesc* access, uint32_t entry) {
  BoardDesc* board = access->board;
  const uint32_t aligned_entry = entry & ~3u;
  if (BoardWriteWord(board, access->exchange_block + TK_XB_STATUS, TK_STATUS_LOADED) != 0) return false;
  if (access->cluster < 0) {
    return BoardWriteWord(board, TK_CENTRAL_START_ADDRESS, aligned_entry) == 0 &&
           BoardWriteWord(board, TK_CENTRAL_START_COMMAND, TK_START_CENTRAL_CORE) == 0;
  }
  if (access->core < 0) {
    if (aligned_entry != 0) {
      uint32_t stub[TK_ARM_STUB_WORDS] = {TK_ARM_STUB_LOAD_ENTRY, TK_ARM_STUB_CALL_ENTRY, aligned_entry};
      if (MemoryBlockTransfer(access, stub, 0, TK_ARM_STUB_WORDS, AccessMode::Write) != PL_OK) return false;
    }
    return BoardWriteWord(board, tk_arm_start_register(access->cluster), 1) == 0;
  }
  if (entry != 0) {
    uint32_t stub[TK_VX_STUB_WORDS] = {TK_VX_STUB_CALL, entry, TK_VX_STUB_FINISH, TK_VX_STUB_FINISH};
    if (MemoryBlockTransfer(access, stub, 0, TK_VX_STUB_WORDS, AccessMode::Write) != PL_OK) return false;
  }
  return BoardWriteWord(board, tk_vx_start_register(access->cluster), 1u << access->core) == 0;
}

int32_t LoadAndStart(AccessDesc* access, const Source& source, bool range_check) {
  LibraryLockGuard lock;
  if (!IsValid(access)) return PL_ERROR;
  if (source.image == nullptr ? source.file_name == nullptr : source.size == 0) return PL_ERROR;

  uint32_t status = 0;
  if (BoardReadWord(access->board, access->exchange_block + TK_XB_STATUS, status) != 0 || status != 0) {
    return PL_ERROR;  // the core is busy or was not prepared; nothing is written
  }
  std::optional<ELF> file;
  try {
    if (source.image != nullptr) {
      file.emplace(source.image, source.size, elf_cmd::kRead);
    } else {
      file.emplace(source.file_name, elf_cmd::kRead);
    }
  } catch (const ELF_ERROR&) {
    return PL_FILE_ERROR;
  }
  const std::optional<uint64_t> source_size = SourceSize(source);
  if (!source_size) return PL_FILE_ERROR;
  try {
    const Elf32_Ehdr header = *file->GetEhdr(1);
    if (!MachineFits(access, header)) return CodeOf(Refusal::WrongMachine);
    if (header.e_type != kExecutable) return CodeOf(Refusal::BadFileType);
    if (header.e_phnum == 0) return CodeOf(Refusal::NoSegments);
    AccessMode mode = AccessMode::Read;
    if (range_check) mode = (header.e_entry & ~3u) != 0 ? AccessMode::Load : AccessMode::Write;
    if (auto refusal = WriteSegments(access, *file, header, mode, *source_size)) return CodeOf(*refusal);
    return StartCore(access, header.e_entry) ? PL_OK : PL_ERROR;
  } catch (const ELF_ERROR&) {
    return PL_ERROR;  // a header or segment that cannot be read
  }
}

}  // namespace

extern "C" {

PL_API int32_t PL_LoadProgramFile(AccessDesc* access, const char* file_name) {
  return GuardedExport([&] { return LoadAndStart(access, Source{file_name, nullptr, 0}, true); });
}

PL_API int32_t PL_LoadProgramFile_Int(AccessDesc* access, const char* file_name) {
  return GuardedExport([&] { return LoadAndStart(access, Source{file_name, nullptr, 0}, false); });
}

PL_API int32_t PL_LoadProgram(AccessDesc* access, const void* image, uint32_t size) {
  // A null image falls through to the checks as a source without a name.
  return GuardedExport([&] { return LoadAndStart(access, Source{nullptr, image, size}, true); });
}

}  // extern "C"
