// Loading ELF programs into cores: checks, refusals with their codes, the
// segment bytes on the board, start stubs and start writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "board_fixture.h"
#include "child_process.h"
#include "elf/tk_elf.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

using Tx = MemoryChannel::Transaction;
using ::testing::Contains;
using ::testing::Not;

// One loadable piece of a test program. For a VX program paddr counts 32-bit words, for an ARM
// program bytes. memsz is set apart from the size of bytes, so a test can make the two disagree.
struct Segment {
  uint32_t paddr;
  std::string bytes;  // the file part
  uint32_t memsz;
  uint32_t type = PT_LOAD;
};

// The defaults describe a VX executable with entry 0 and no segments. Tests fill it by position,
// so the order of the fields matters.
struct Program {
  uint16_t machine = kElfMachineVx;
  uint32_t flags = 4;
  uint16_t type = ET_EXEC;
  uint32_t entry = 0;
  std::vector<Segment> segments;
};

// Writes the program with the project's ELF writer: each segment's bytes in a
// section of their own, the program header pointing at them.
void WriteProgram(const std::string& path, const Program& program) {
  ELF elf(path.c_str(), elf_cmd::kCreate);
  Elf32_Ehdr* header = elf.NewEhdr(1);
  header->e_machine = program.machine;
  header->e_type = program.type;
  header->e_entry = program.entry;
  // Without segments no program header table is made. The null pointer is never followed, as the
  // loop that fills the table then has no rounds.
  Elf32_Phdr* table = program.segments.empty() ? nullptr : elf.NewPhdr(static_cast<uint16_t>(program.segments.size()));
  std::vector<ELF_SECTION*> sections;
  for (const Segment& segment : program.segments) {
    ELF_SECTION* section = elf.NewSection();
    section->Header().sh_type = SHT_PROGBITS;
    section->Header().sh_addralign = 4;
    // An empty segment still gets a section, which keeps sections[i] matched to segments[i] in the
    // second loop.
    if (!segment.bytes.empty()) {
      std::memcpy(section->NewData()->Allocate(static_cast<uint32_t>(segment.bytes.size())), segment.bytes.data(),
                  segment.bytes.size());
    }
    sections.push_back(section);
  }
  // The section offsets are read after this layout step, so the program headers can only be filled
  // below it.
  elf.Update(elf_cmd::kLayOut);
  for (size_t i = 0; i < program.segments.size(); ++i) {
    Elf32_Phdr& ph = table[i];
    ph.p_type = program.segments[i].type;
    ph.p_paddr = program.segments[i].paddr;
    ph.p_vaddr = 0x7777;  // never used: loads go to p_paddr
    ph.p_offset = sections[i]->Header().sh_offset;
    ph.p_filesz = static_cast<uint32_t>(program.segments[i].bytes.size());
    ph.p_memsz = program.segments[i].memsz;
  }
  elf.GetEhdr(1)->e_flags = program.flags;
  elf.Update(3);
}

class ProgramLoading : public BoardFixture {
 protected:
  // Each call uses a new file name, so one test can write several programs without replacing an
  // earlier one.
  std::string Write(const Program& program) {
    const std::string path = dir_.File("prog" + std::to_string(files_++) + ".abs");
    WriteProgram(path, program);
    return path;
  }
  // Keeps the logged transactions whose kind begins with w, in their order, so tests can check the
  // write sequence without the reads in between.
  std::vector<Tx> Writes() {
    std::vector<Tx> writes;
    for (const Tx& tx : channel_->log()) {
      if (tx.kind[0] == 'w') writes.push_back(tx);
    }
    return writes;
  }

  TempDir dir_;
  int files_ = 0;
};

TEST_F(ProgramLoading, VxProgramIsWrittenAndStartedWithItsStub) {
  AccessDesc* vx = Access(1, 2);
  // The segment holds 8 bytes in the file and 16 in memory. The write log below shows that only
  // the 8 file bytes are sent.
  const std::string path = Write({kElfMachineVx, 6, ET_EXEC, 0x300, {{0x200, "ABCDEFGH", 16}}});
  ASSERT_EQ(PL_LoadProgramFile(vx, path.c_str()), PL_OK);
  const uint32_t local = 0xA0000000 + 0x100000 + 2 * 0x80000;  // VX core 2 of cluster 1
  // Word address 0x200 is byte offset 0x200 * 4 = 0x800. The bytes A, B, C, D are 41, 42, 43, 44
  // in hex and read as the little-endian word 0x44434241.
  EXPECT_EQ(channel_->Word(local + 0x800), 0x44434241u) << "word address 0x200";
  EXPECT_EQ(channel_->Word(local + 0x804), 0x48474645u);
  EXPECT_EQ(channel_->Word(local + 0), 0x48270000u);
  // The second stub word is the entry as given, a word address that is not multiplied by 4.
  EXPECT_EQ(channel_->Word(local + 4), 0x300u);
  EXPECT_EQ(channel_->Word(local + 8), 0x50100000u);
  EXPECT_EQ(channel_->Word(local + 12), 0x50100000u);
  EXPECT_EQ(channel_->Word(0x60060480), 1u) << "status of cluster 1, VX 2";
  EXPECT_EQ(channel_->Word(0xA00CA018), 4u) << "start register: 1 << 2";
  // The order matters: segment, status, stub, and the start register last, so the core cannot run
  // before its code and status are in place.
  EXPECT_EQ(Writes(), (std::vector<Tx>{{"wb", local + 0x800, 8}, {"ww", 0x60060480, 4}, {"wb", local, 16},
                                       {"ww", 0xA00CA018, 4}}));
}

// Segments of a named file land the same whether the channel sends them
// straight from the file or the library reads them first; a file part larger
// than its segment is refused either way, before anything of it is written.
class SegmentSource : public ProgramLoading, public ::testing::WithParamInterface<bool> {};

TEST_P(SegmentSource, FileBytesLandAndOversizedFilePartsAreRefused) {
  channel_->set_writes_from_files(GetParam());
  const std::string path = Write({kElfMachineVx, 6, ET_EXEC, 0, {{0x200, "ABCDEFGH", 16}, {0x400, "IJKL", 4}}});
  ASSERT_EQ(PL_LoadProgramFile(Access(1, 2), path.c_str()), PL_OK);
  const uint32_t core2 = 0xA0000000 + 0x100000 + 2 * 0x80000;
  EXPECT_EQ(channel_->Word(core2 + 0x800), 0x44434241u);
  EXPECT_EQ(channel_->Word(core2 + 0x804), 0x48474645u);
  EXPECT_EQ(channel_->Word(core2 + 0x1000), 0x4C4B4A49u);
  // The kind of the logged write tells which way the bytes took: wf straight from the file, wb
  // from memory.
  const std::string kind = GetParam() ? "wf" : "wb";
  EXPECT_THAT(Writes(), Contains(Tx{kind, core2 + 0x800, 8}));
  EXPECT_THAT(Writes(), Contains(Tx{kind, core2 + 0x1000, 4}));

  // Eight file bytes in a segment of 4 must be refused. Core 3 is used because its memory is still
  // untouched, so a zero there proves that nothing was written.
  const std::string oversized = Write({kElfMachineVx, 6, ET_EXEC, 0, {{0x200, "ABCDEFGH", 4}}});
  EXPECT_EQ(PL_LoadProgramFile(Access(1, 3), oversized.c_str()), PL_ERROR);
  const uint32_t core3 = 0xA0000000 + 0x100000 + 3 * 0x80000;
  EXPECT_EQ(channel_->Word(core3 + 0x800), 0u) << "nothing of it was written";
}

INSTANTIATE_TEST_SUITE_P(Ways, SegmentSource, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromTheFile" : "ReadFirst"; });

TEST_F(ProgramLoading, ClusterArmProgramGetsTheArmStub) {
  AccessDesc* arm = Access(3, -1);
  // ARM addresses count bytes, so 0x1000 lands at 0xE0000000 + 0x1000 without the factor of 4 used
  // for VX.
  const std::string path = Write({40, 0, ET_EXEC, 0x1003, {{0x1000, "abcd", 4}}});
  ASSERT_EQ(PL_LoadProgramFile(arm, path.c_str()), PL_OK);
  EXPECT_EQ(channel_->Word(0xE0001000), 0x64636261u);
  EXPECT_EQ(channel_->Word(0xE0000000), 0xE59F0000u);
  EXPECT_EQ(channel_->Word(0xE0000004), 0xE12FFF30u);
  // The entry 0x1003 becomes 0x1000. The stub keeps it in its third word, after two instructions.
  EXPECT_EQ(channel_->Word(0xE0000008), 0x1000u) << "entry with its two low bits cleared";
  EXPECT_EQ(channel_->Word(0x600C9018), 1u);
}

TEST_F(ProgramLoading, CentralCoreIsStartedThroughItsExchangeBlock) {
  AccessDesc* central = Access(-1, -1);
  const std::string path = Write({40, 0, ET_EXEC, 0x60100002, {{0x60100000, "wxyz", 8}}});
  ASSERT_EQ(PL_LoadProgramFile(central, path.c_str()), PL_OK);
  // No stub is written for this core. The entry goes to offset 0x14 before the 3 goes to offset
  // 0x10, so the entry is there when the last write arrives.
  EXPECT_EQ(Writes(), (std::vector<Tx>{{"wb", 0x60100000, 4}, {"ww", 0x60060000, 4}, {"ww", 0x60060014, 4},
                                       {"ww", 0x60060010, 4}}));
  // The entry 0x60100002 is stored as 0x60100000, again without its two low bits.
  EXPECT_EQ(channel_->Word(0x60060014), 0x60100000u);
  EXPECT_EQ(channel_->Word(0x60060010), 3u);
}

TEST_F(ProgramLoading, StubAreaIsRefusedOnlyWithTheRangeCheck) {
  // The entry is not 0, so a stub is needed at the start of local memory, just where this segment
  // lies.
  const Program program{kElfMachineVx, 4, ET_EXEC, 0x100, {{0, "1234", 4}}};
  AccessDesc* vx = Access(0, 0);
  EXPECT_EQ(PL_LoadProgramFile(vx, Write(program).c_str()), PL_RANGE_ERROR);
  EXPECT_THAT(Writes(), ::testing::IsEmpty());
  // The _Int call accepts the same program. The refused load before it wrote nothing, so the
  // core's status is unchanged.
  EXPECT_EQ(PL_LoadProgramFile_Int(vx, Write(program).c_str()), PL_OK);
}

TEST_F(ProgramLoading, EntryZeroLoadsWithoutAStub) {
  AccessDesc* vx = Access(0, 0);
  // A segment at address 0 is allowed here even with the range check, since entry 0 means that no
  // stub claims the area.
  ASSERT_EQ(PL_LoadProgramFile(vx, Write({kElfMachineVx, 4, ET_EXEC, 0, {{0, "1234", 4}}}).c_str()), PL_OK);
  EXPECT_EQ(channel_->Word(0x80100000), 0x34333231u) << "the segment, not a stub";
  EXPECT_EQ(channel_->Word(0x800CA018), 1u);
}

TEST_F(ProgramLoading, EmptySegmentLoadsNothingAndStillStarts) {
  AccessDesc* vx = Access(0, 1);
  ASSERT_EQ(PL_LoadProgramFile(vx, Write({kElfMachineVx, 4, ET_EXEC, 0, {{0x400, "", 0}}}).c_str()), PL_OK);
  // Just the status and the start register are written: the segment has no bytes, and entry 0
  // needs no stub.
  EXPECT_EQ(Writes(), (std::vector<Tx>{{"ww", 0x60060180, 4}, {"ww", 0x800CA018, 4}}));
}

TEST_F(ProgramLoading, BusyCoreIsRefusedBeforeTheFileIsOpened) {
  AccessDesc* vx = Access(0, 0);
  // Status 2 marks the core as busy. The file is missing as well, which would give PL_FILE_ERROR,
  // so PL_ERROR shows that the status is checked first.
  channel_->SetWord(0x60060100, 2);
  EXPECT_EQ(PL_LoadProgramFile(vx, dir_.File("does-not-exist").c_str()), PL_ERROR);
  // A single status read is the whole traffic.
  EXPECT_EQ(channel_->log(), (std::vector<Tx>{{"rw", 0x60060100, 4}}));
}

TEST_F(ProgramLoading, MemoryImageLoadsLikeAFile) {
  AccessDesc* vx = Access(0, 0);
  const std::string image = ReadFile(Write({kElfMachineVx, 4, ET_EXEC, 0, {{0x10, "QRST", 4}}}));
  ASSERT_EQ(PL_LoadProgram(vx, image.data(), static_cast<uint32_t>(image.size())), PL_OK);
  // Word address 0x10 becomes byte offset 0x40 from the core's memory at 0x80100000.
  EXPECT_EQ(channel_->Word(0x80100040), 0x54535251u);
  EXPECT_EQ(PL_LoadProgram(vx, image.data(), 0), PL_ERROR);
  EXPECT_EQ(PL_LoadProgram(vx, nullptr, 100), PL_ERROR);
}

struct RefusedCase {
  std::string name;
  // -1 selects the cluster's ARM core; 0 and up select a VX core.
  int32_t core;  // cluster 0
  Program program;
  int32_t code;
};

// Lets GoogleTest print the case name in messages instead of the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedPrograms : public ProgramLoading, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPrograms, GiveTheirCodeAndLeaveTheCoreUnstarted) {
  const RefusedCase& c = GetParam();
  AccessDesc* access = Access(0, c.core);
  EXPECT_EQ(PL_LoadProgramFile(access, Write(c.program).c_str()), c.code);
  // The core's status word is the first word of its exchange block, so a write of 4 bytes there
  // would mean that the load had got as far as marking it running.
  EXPECT_THAT(Writes(), Not(Contains(Tx{"ww", access->exchange_block, 4}))) << "status stays 0";
}

// Two range cases rest on the factor of 4. Word address 0x40000000 gives 0x100000000, which no
// longer fits 32 bits. Word address 0x1FFFF gives 0x7FFFC, and 8 bytes from there end at 0x80004,
// past the 0x80000 bytes of a core.
INSTANTIATE_TEST_SUITE_P(
    Programs, RefusedPrograms,
    ::testing::Values(
        RefusedCase{"ArmProgramOnVxCore", 0, {40, 0, ET_EXEC, 0, {{0x800, "1234", 4}}}, PL_ERROR},
        RefusedCase{"VxProgramOnArmCore", -1, {kElfMachineVx, 4, ET_EXEC, 0, {{0x800, "1234", 4}}}, PL_ERROR},
        RefusedCase{"VxFlagsFive", 0, {kElfMachineVx, 5, ET_EXEC, 0, {{0x800, "1234", 4}}}, PL_ERROR},
        RefusedCase{"NotExecutable", 0, {kElfMachineVx, 4, ET_REL, 0, {{0x800, "1234", 4}}}, PL_ERROR},
        RefusedCase{"NoProgramHeaders", 0, {kElfMachineVx, 4, ET_EXEC, 0, {}}, PL_ERROR},
        RefusedCase{"VxWordAddressTooLarge", 0, {kElfMachineVx, 4, ET_EXEC, 0, {{0x40000000, "1234", 4}}},
                    PL_RANGE_ERROR},
        RefusedCase{"SegmentOutsideLocalMemory", 0, {kElfMachineVx, 4, ET_EXEC, 0, {{0x1FFFF, "12345678", 8}}},
                    PL_RANGE_ERROR},
        RefusedCase{"ArmSegmentInExchangeBlocks", -1, {40, 0, ET_EXEC, 0, {{0x60060000, "1234", 4}}},
                    PL_RANGE_ERROR},
        RefusedCase{"MemorySmallerThanFilePart", 0, {kElfMachineVx, 4, ET_EXEC, 0, {{0x800, "12345678", 4}}},
                    PL_ERROR}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(ProgramLoading, UnreadableFilesGiveFileError) {
  AccessDesc* vx = Access(0, 0);
  WriteFile(dir_.File("lib.a"), "!<arch>\n");
  std::string elf64(64, '\0');
  // The literal is split because E and F are hex digits and would otherwise be read as part of the
  // \x7f escape. The byte after ELF is 2, the class of 64-bit files.
  std::memcpy(elf64.data(), "\x7f" "ELF\x02\x01\x01", 7);
  WriteFile(dir_.File("prog64.abs"), elf64);
  for (const char* name : {"missing.abs", "lib.a", "prog64.abs"}) {
    EXPECT_EQ(PL_LoadProgramFile(vx, dir_.File(name).c_str()), PL_FILE_ERROR) << name;
  }
  EXPECT_EQ(PL_LoadProgramFile(vx, nullptr), PL_ERROR);
}

TEST_F(ProgramLoading, SegmentClaimingMoreThanTheFileHoldsIsRefused) {
  AccessDesc* vx = Access(0, 0);
  const std::string path = Write({kElfMachineVx, 4, ET_EXEC, 0, {{0x800, "1234", 4}}});
  // Patch the segment's file size to about 4 GiB.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  Elf32_Ehdr header{};
  file.read(reinterpret_cast<char*>(&header), sizeof header);
  Elf32_Phdr ph{};
  file.seekg(header.e_phoff);
  file.read(reinterpret_cast<char*>(&ph), sizeof ph);
  // Both sizes are raised together, so the refusal cannot come from a file part larger than its
  // memory. Sums with a size this near 4 GiB wrap in 32 bits: 0x2000 + 0xFFFFFFF0 leaves 0x1FF0.
  ph.p_filesz = ph.p_memsz = 0xFFFFFFF0;
  // Reading the header moved the file position past it, so it is set back to overwrite the same
  // bytes.
  file.seekp(header.e_phoff);
  file.write(reinterpret_cast<const char*>(&ph), sizeof ph);
  // Closing flushes the patched header to disk before the library opens the file.
  file.close();
  EXPECT_NE(PL_LoadProgramFile_Int(vx, path.c_str()), PL_OK);
  EXPECT_THAT(Writes(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tk::test
