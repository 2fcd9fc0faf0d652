/*
 * Turns a program file, a core and a load error code into one line of text for the user. ReadFacts
 * takes the ELF header, the segments and the stack symbol from the file, and the checks compare
 * them with the core; where it yields nothing, ProgramRefusal lets WhatTheFileIs judge by the raw
 * first bytes. ProgramRefusal works without an error code and ends in ProgramCoreMismatch, while
 * ExplainLoadFailure starts from the code and the core's status. Nothing is kept between calls, so
 * the file is read anew each time.
 */
#include "load_diagnosis.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "elf/tk_elf.h"
#include "tk40912/board_map.h"
#ifndef _WIN32
#include "platform/device_directory.h"
#endif

namespace tk::run {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint16_t kMachineVx = 0xFA32;
// ET_EXEC of the ELF standard. Relocatable objects carry 1 and shared objects 3, so both are
// refused, and with them position-independent executables, which also carry 3.
constexpr std::uint16_t kExecutable = 2;
constexpr std::uint32_t kLoadable = 1;

// `digits` is a minimum width: 0x100 gives "0x00000100" by default and "0x100" with `digits` 1.
// The longest result is ten characters, well within the buffer.
std::string Hex(std::uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string CoreText(const CoreAddr& core) { return std::to_string(core.cluster) + "." + std::to_string(core.core); }

// A core number of 0 or more is a VX core whatever the cluster; below that, the sign of the
// cluster number tells the two kinds of ARM core apart.
std::string CoreKind(const CoreAddr& core) {
  if (core.core >= 0) return "a VX core";
  return core.cluster < 0 ? "the central ARM core" : "a cluster's ARM core";
}

// What a file that is no ELF32 program is, from its first bytes.
std::string WhatTheFileIs(const char* program_file) {
  std::ifstream in(program_file, std::ios::binary);
  if (!in) return std::string("cannot open ") + program_file + ": " + std::strerror(errno);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const std::streamsize got = in.gcount();
  const std::string name = program_file;
  if (got == 0) return name + " is empty, not an ELF32 program file";
  if (got >= 8 && std::memcmp(head, "!<arch>\n", 8) == 0) return name + " is a library archive, not a program";
  if (got >= 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0) {
    // Byte 4 of an ELF file is its class (2 is 64-bit) and byte 5 its data encoding (2 is
    // big-endian). Each is looked at only when that many bytes were read, so a file cut off after
    // the magic gets the general answer below.
    if (got >= 5 && head[4] == 2) return name + " is a 64-bit ELF file; the board runs ELF32 programs";
    if (got >= 6 && head[5] == 2) return name + " is a big-endian ELF file; the board runs little-endian programs";
    return name + " is an ELF file that cannot be read as a program";
  }
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X", head[0], head[1], head[2], head[3]);
  return name + " is not an ELF32 program file (it begins with the bytes " + bytes + ")";
}

struct ProgramFacts {
  Elf32_Ehdr header{};
  std::vector<Elf32_Phdr> segments;
  // Stays empty when no symbol table names the symbol, as in a stripped program; the stack check
  // is then left out.
  std::optional<std::uint32_t> stack_top;  // the SDK's __stack_top
};

// Gives nothing both for a file of another kind and for one on which the reader throws, so callers
// need no exception handling of their own.
std::optional<ProgramFacts> ReadFacts(const char* program_file) {
  try {
    ELF file(program_file, elf_cmd::kRead);
    if (file.Kind() != 1) return std::nullopt;
    ProgramFacts facts;
    facts.header = *file.GetEhdr(1);
    // Header and segments are copied because `file`, which they are read from, is gone when the
    // function returns.
    if (const Elf32_Phdr* table = file.GetPhdr()) facts.segments.assign(table, table + facts.header.e_phnum);
    for (std::uint32_t index = 0; index < facts.header.e_shnum; ++index) {
      ELF_SECTION* section = file.GetSection(index);
      if (section->Header().sh_type != SHT_SYMTAB) continue;
      for (ELF_DATA* data = section->GetData(); data != nullptr; data = section->GetData(data)) {
        if (data->Buffer() == nullptr) continue;
        const auto* symbols = static_cast<const Elf32_Sym*>(data->Buffer());
        for (std::uint32_t i = 0; i < data->Size() / sizeof(Elf32_Sym); ++i) {
          // A symbol holds only an offset for its name; the sh_link of its table is the index of
          // the string section that offset belongs to.
          const char* name = file.GetString(section->Header().sh_link, symbols[i].st_name);
          if (name != nullptr && std::strcmp(name, "__stack_top") == 0) facts.stack_top = symbols[i].st_value;
        }
      }
    }
    return facts;
  } catch (...) {
    return std::nullopt;  // a file the ELF reader refuses tells nothing more
  }
}

std::string MachineText(std::uint16_t machine) {
  if (machine == kMachineArm) return "an ARM program (e_machine 40)";
  if (machine == kMachineVx) return "a VX program (e_machine 0xFA32)";
  return "a program for another processor (e_machine " + std::to_string(machine) + ")";
}

}  // namespace

std::optional<std::string> ProgramCoreMismatch(const char* program_file, const CoreAddr& core) {
  // Only a cluster's ARM core (core below 0, cluster 0 or more) can have this mismatch; VX cores
  // and the central core leave before the file is opened.
  if (core.core >= 0 || core.cluster < 0) return std::nullopt;
  const std::optional<ProgramFacts> facts = ReadFacts(program_file);
  if (!facts || facts->header.e_machine != kMachineArm || !facts->stack_top) return std::nullopt;
  // A stack top equal to the limit is accepted, since an ARM stack grows down from its top and the
  // first push lands below it.
  if (*facts->stack_top <= TK_CLUSTER_ARM_MEMORY) return std::nullopt;
  return "the program is linked for the central core (its stack top " + Hex(*facts->stack_top) +
         " lies beyond a cluster ARM core's local memory, which ends at " + Hex(TK_CLUSTER_ARM_MEMORY) +
         "); build it with tk40912cc --core=cluster to run it on core " + CoreText(core);
}

std::string ExplainLoadFailure(int32_t code, const char* program_file, const CoreAddr& core,
                               std::optional<std::uint32_t> status) {
  if (code == PL_FILE_ERROR) return WhatTheFileIs(program_file);
  const std::optional<ProgramFacts> facts = ReadFacts(program_file);
  if (code == PL_RANGE_ERROR) {
    std::string text = "a segment of the program lies outside the memory that core " + CoreText(core) +
                       " may use; its loadable segments:";
    if (facts) {
      for (const Elf32_Phdr& segment : facts->segments) {
        // Segments that take no memory cannot be the cause. One at 0x40 with 0x100 units is listed
        // as " 0x00000040+0x100".
        if (segment.p_type != kLoadable || segment.p_memsz == 0) continue;
        text += " ";
        text += Hex(segment.p_paddr);
        text += "+";
        text += Hex(segment.p_memsz, 1);
      }
    }
    if (core.core >= 0) text += " (a VX core's addresses count words)";
    return text;
  }
  // Told before the file's particulars: a core that is still occupied is named as the reason even
  // if the file has faults too. A status that could not be read is passed over.
  if (status && *status != 0) {
    return "core " + CoreText(core) + " still holds a program (status " + Hex(*status, 1) +
           "); reset the board (leave out -i) or load it into another core";
  }
  if (facts) {
    const std::uint16_t machine = facts->header.e_machine;
    if (core.core >= 0 && machine == kMachineArm) {
      return "a VX core cannot run " + MachineText(machine) + "; use -n-1 for the cluster's ARM core";
    }
    if (core.core < 0 && machine == kMachineVx) {
      return "an ARM core cannot run " + MachineText(machine) + "; use -n0 to -n3 for a VX core of the cluster";
    }
    if (machine != kMachineArm && machine != kMachineVx) {
      return CoreKind(core) + " cannot run " + MachineText(machine);
    }
    // A VX program gets here only for a VX core, because the ARM cores have returned above.
    if (machine == kMachineVx && facts->header.e_flags != 4 && facts->header.e_flags != 6) {
      return "the VX program's e_flags " + Hex(facts->header.e_flags, 1) + " are neither 4 nor 6";
    }
    if (facts->header.e_type != kExecutable) {
      return "the file is no executable program (e_type " + std::to_string(facts->header.e_type) +
             "); link it into one";
    }
    if (facts->segments.empty()) return "the program has no segments to load";
  }
  // Reached when the file shows no fault, or when its facts could not be read at all.
  return "writing the program into core " + CoreText(core) + "'s memory failed";
}

std::optional<std::string> ProgramRefusal(const char* program_file, const CoreAddr& core) {
  const std::optional<ProgramFacts> facts = ReadFacts(program_file);
  if (!facts) return WhatTheFileIs(program_file);
  const std::uint16_t machine = facts->header.e_machine;
  // Central and cluster ARM cores count as the same here; the ProgramCoreMismatch call at the end
  // separates them by the stack top.
  const bool fits = core.core >= 0 ? machine == kMachineVx : machine == kMachineArm;
  if (!fits) return CoreKind(core) + " (" + CoreText(core) + ") cannot run " + MachineText(machine);
  if (machine == kMachineVx && facts->header.e_flags != 4 && facts->header.e_flags != 6) {
    return "the VX program's e_flags " + Hex(facts->header.e_flags, 1) + " are neither 4 nor 6";
  }
  if (facts->header.e_type != kExecutable) {
    return "the file is no executable program (e_type " + std::to_string(facts->header.e_type) + "); link it into one";
  }
  if (facts->segments.empty()) return "the program has no segments to load";
  return ProgramCoreMismatch(program_file, core);
}

std::string ExplainNoBoardHost() {
#ifdef _WIN32
  return "the board's driver does not answer: is it installed, and the board in place?";
#else
  platform::DeviceDirectory directory;
  const std::error_code error = platform::DeviceDirectory::FromEnvironment(directory);
  // An empty path means there is no directory to name, so the text names the environment variable
  // to set instead.
  std::string where = directory.path().empty() ? std::string("no device directory (set ") + platform::kDeviceDirEnv + ")"
                                               : "the device directory " + directory.path();
  if (error) where += " (" + error.message() + ")";
  return "no board answered in " + where +
         "; a board host provides one: tk40912sim --serve, or tk40912sim -- COMMAND";
#endif
}

}  // namespace tk::run
