// Where a code address lies in a program: the function and its offset from
// the symbol table, the source line from the DWARF line table, on the real
// example programs the board SDK builds; and nothing from files that do not
// tell.
#include "program_symbols.h"

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace tk::test {
namespace {

const std::string kExamples = TK_EXAMPLES_DIR;

const std::string kUnmapped = kExamples + "/arm/unmapped-cluster.abs";

// The address of the program's `main`: the first code word that names it
// with no offset.
std::uint32_t MainOf(const std::string& program) {
  for (std::uint32_t address = 0x800; address < 0x10000; address += 4) {
    const run::CodePlace place = run::LocateCode(program.c_str(), address);
    if (place.function == "main" && place.offset == 0) return address;
  }
  return 0;
}

TEST(ProgramSymbols, AnArmAddressNamesItsFunctionOffsetFileAndLine) {
  const std::uint32_t main = MainOf(kUnmapped);
  ASSERT_NE(main, 0u);
  // The example's store to an unmapped address is main's third instruction.
  const run::CodePlace place = run::LocateCode(kUnmapped.c_str(), main + 8);
  EXPECT_EQ(place.function, "main");
  EXPECT_EQ(place.offset, 8u);
  EXPECT_EQ(place.file, "unmapped.c");
  EXPECT_EQ(place.line, 6u);
  EXPECT_EQ(run::DescribePlace(place), "main+0x8, unmapped.c:6");
  EXPECT_EQ(run::DescribePlace(run::LocateCode(kUnmapped.c_str(), main)).rfind("main, unmapped.c:", 0), 0u)
      << "no offset at the function's start";
}

TEST(ProgramSymbols, FilesThatTellNothingGiveAnEmptyPlace) {
  TempDir dir;
  WriteFile(dir.File("text.abs"), "not a program at all\n");
  const struct {
    const char* what;
    std::string path;
    std::uint32_t address;
  } cases[] = {
      {"missing file", dir.File("missing.abs"), 0x800},
      {"not an ELF file", dir.File("text.abs"), 0x800},
      {"an address no symbol holds", kUnmapped, 0x10},
  };
  for (const auto& c : cases) {
    const run::CodePlace place = run::LocateCode(c.path.c_str(), c.address);
    EXPECT_EQ(place.function, "") << c.what;
    EXPECT_EQ(run::DescribePlace(place).find("main"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace tk::test
