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

TEST(ProgramSymbols, AnArmAddressNamesItsFunctionOffsetFileAndLine) {
  // The example's store to an unmapped address is main's third instruction.
  const run::CodePlace place = run::LocateCode((kExamples + "/arm/unmapped-cluster.abs").c_str(), 0x864);
  EXPECT_EQ(place.function, "main");
  EXPECT_EQ(place.offset, 8u);
  EXPECT_EQ(place.file, "unmapped.c");
  EXPECT_EQ(place.line, 6u);
  EXPECT_EQ(run::DescribePlace(place), "main+0x8, unmapped.c:6");
}

TEST(ProgramSymbols, AnAddressAtAFunctionsStartHasNoOffset) {
  const std::string program = kExamples + "/arm/unmapped-cluster.abs";
  const run::CodePlace place = run::LocateCode(program.c_str(), 0x85C);
  EXPECT_EQ(place.function, "main");
  EXPECT_EQ(place.offset, 0u);
  EXPECT_EQ(run::DescribePlace(place).rfind("main, unmapped.c:", 0), 0u) << run::DescribePlace(place);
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
      {"an address no symbol holds", kExamples + "/arm/unmapped-cluster.abs", 0x10},
  };
  for (const auto& c : cases) {
    const run::CodePlace place = run::LocateCode(c.path.c_str(), c.address);
    EXPECT_EQ(place.function, "") << c.what;
    EXPECT_EQ(run::DescribePlace(place).find("main"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace tk::test
