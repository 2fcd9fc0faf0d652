// --recv_sect= and --send_sect=: the section's address, plus the
// displacement, becomes the transfer address; every failed lookup gives the
// lookup message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "elf/tk_elf.h"
#include "loader_fixture.h"

namespace tk::test {
namespace {

using ::testing::Contains;

struct Section {
  const char* name;
  uint32_t address;
};

// Writes an ELF file with the project's own writer.
void WriteProgram(const std::string& path, uint16_t type, const std::vector<Section>& sections) {
  ELF elf(path.c_str(), 3);
  Elf32_Ehdr* header = elf.NewEhdr(1);
  header->e_type = type;
  // Sections are added in the order given, and a name may occur twice, which the lookup of a
  // repeated name relies on.
  for (const Section& s : sections) {
    ELF_SECTION* section = elf.NewSection();
    section->SetName(s.name);
    section->Header().sh_type = SHT_PROGBITS;
    section->Header().sh_addr = s.address;
    // The lookup uses only the address, so four zero bytes will do as contents.
    std::memcpy(section->NewData()->Allocate(4), "\0\0\0\0", 4);
  }
  elf.Update(3);
}

class SectionLookup : public LoaderTest {
 protected:
  void SetUp() override {
    // The two .data sections differ in address, so the transfer address shows which of them was
    // taken.
    WriteProgram(dir_.File("prog.abs"), ET_EXEC,
                 {{".text", 0x100}, {".data", 0x60001000}, {".data2", 0x2000}, {".data", 0x3000}});
  }
};

TEST_F(SectionLookup, ReceiveAddressIsSectionPlusDisplacement) {
  LoaderRun run = RunLoader({"prog.abs", "-r", "-i", "-q", "--recv_file_name=out", "--recv_sect=.data",
                             "--recv_disp=10", "--recv_size=2"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.calls, Contains("PL_ReadMemBlock(access1,0x60001010,2)")) << "the first section of the name";
}

// 0x2000 + 0xFFFFF000 is 0x100001000, and dropping the carry leaves 0x1000. The four bytes of the
// file count as one unit in the call.
TEST_F(SectionLookup, SendAddressWrapsAt32Bits) {
  WriteFile(dir_.File("in.bin"), "ABCD");
  LoaderRun run = RunLoader({"prog.abs", "-r", "-i", "-q", "--send_file_name=in.bin", "--send_sect=.data2",
                             "--send_disp=FFFFF000"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.calls, Contains("PL_WriteMemBlock(access1,0x1000,1)"));
}

struct FailedLookup {
  std::string name;
  std::string program;  // written by the case, or missing
  std::string section;
};

void PrintTo(const FailedLookup& c, std::ostream* os) { *os << c.name; }

class FailedSectionLookup : public LoaderTest, public ::testing::WithParamInterface<FailedLookup> {};

// Each row gets all four files, and missing.abs is the name that none of them has. The relocatable
// file holds the same section as the executable one, so its type alone makes the lookup fail.
TEST_P(FailedSectionLookup, PrintsTheLookupMessage) {
  WriteProgram(dir_.File("exec.abs"), ET_EXEC, {{".data", 0x100}});
  WriteProgram(dir_.File("relocatable.o"), ET_REL, {{".data", 0x100}});
  WriteFile(dir_.File("text.abs"), "this is not an ELF file at all, only text\n");
  // The literal is split because \x would otherwise take the E as a further hex digit. Seven bytes
  // end well inside the 52-byte ELF header.
  WriteFile(dir_.File("truncated.abs"), std::string("\x7f" "ELF\x01\x01\x01", 7));
  const FailedLookup& c = GetParam();
  LoaderRun run = RunLoader({c.program, "--send_file_name=in.bin", "--send_sect=" + c.section});
  EXPECT_EQ(run.out, kBanner + "ERROR: Failed get address of section '" + c.section + "'!\n");
  EXPECT_EQ(run.exit_code, 1);
  // The lookup comes before any board call, so a wrong section name leaves the board untouched. It
  // also comes before the missing in.bin is noticed.
  EXPECT_TRUE(run.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, FailedSectionLookup,
                         ::testing::Values(FailedLookup{"NoSuchSection", "exec.abs", ".bss"},
                                           FailedLookup{"PrefixIsNoMatch", "exec.abs", ".dat"},
                                           FailedLookup{"NotExecutable", "relocatable.o", ".data"},
                                           FailedLookup{"NotElf", "text.abs", ".data"},
                                           FailedLookup{"TruncatedHeader", "truncated.abs", ".data"},
                                           FailedLookup{"MissingFile", "missing.abs", ".data"}),
                         [](const ::testing::TestParamInfo<FailedLookup>& info) { return info.param.name; });

}  // namespace
}  // namespace tk::test
