// tk40912cc's command line, its errors, and what it builds beyond the
// examples: objects only, a program that uses every system call of the C
// library, printf's and scanf's floating-point conversions, the installed
// layout, and a missing cross compiler.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "program_image.h"
#include "tk40912/board_map.h"

#ifndef TK_CC_PATH
#error "TK_CC_PATH must name the configured tk40912cc"
#endif

namespace tk::board_test {
namespace {

using tk::test::ChildResult;
using tk::test::RunChild;
using tk::test::TempDir;
using tk::test::WriteFile;

// Names the configured cross gcc to the wrapper through its environment. MissingCrossCompiler
// leaves this map out to make the lookup fail.
const std::map<std::string, std::string> kCrossGcc = {{"TK40912_CROSS_GCC", TK_CROSS_GCC}};

// One command line and the answer it must get. The cases below expect 0 for help and version and 2
// for a command line that is refused.
struct CommandCase {
  const char* what;
  std::vector<std::string> args;
  int exit_code;
  std::string out;  // expected standard output (exact); "*" = any
  std::string err;  // a text standard error contains; "" = must be empty
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, AnswersOrRefuses) {
  const CommandCase& c = GetParam();
  // Nothing here writes x.c, so the expected refusals have to come from the options themselves and
  // not from compiling a source.
  const ChildResult r = RunChild(TK_CC_PATH, c.args, kCrossGcc);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // The help text is left open here; DescribesUsageOnStandardOutput checks its first line and the
  // options it lists.
  if (c.out != "*") {
    EXPECT_EQ(r.out, c.out);
  }
  if (c.err.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A search with rfind from position 0 can match only at the very start, so this holds just
    // when the wrapper's own name opens the error output. A message that gcc printed first would
    // fail it.
    EXPECT_EQ(r.err.rfind("tk40912cc: ", 0), 0u) << r.err;
  }
}

const std::string kVersion = std::string("tk40912cc ") + TK_PROJECT_VERSION + "\n";

// An empty value as in "--core=" counts as a missing core, while "vx" is an invalid one. Help is
// answered even when the core is missing, so it has to be handled before that check refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandCase{"help", {"--help"}, 0, "*", ""},
        CommandCase{"help wins over a missing core", {"x.c", "--help"}, 0, "*", ""},
        CommandCase{"version", {"--version"}, 0, kVersion, ""},
        CommandCase{"version after a separate core value", {"--core", "cluster", "--version"}, 0, kVersion, ""},
        CommandCase{"missing core", {"x.c", "-o", "x.abs"}, 2, "", "missing --core=central|cluster"},
        CommandCase{"bad core", {"--core=vx", "x.c"}, 2, "", "invalid core 'vx'"},
        CommandCase{"empty core", {"--core=", "x.c"}, 2, "", "missing --core"},
        CommandCase{"core without its value", {"--core"}, 2, "", "option '--core' requires an argument"},
        CommandCase{"unknown option", {"--core=central", "--frobnicate", "x.c"}, 2, "",
                    "unrecognized option '--frobnicate'"},
        CommandCase{"no float io takes no value", {"--core=central", "--no-float-io=yes", "x.c"}, 2, "",
                    "unrecognized option '--no-float-io=yes'"},
        CommandCase{"bad C library", {"--core=central", "--libc=tiny", "x.c"}, 2, "", "invalid C library 'tiny'"},
        CommandCase{"float io options do not stand for a core", {"--no-float-io", "--float-printf", "x.c"}, 2, "",
                    "missing --core=central|cluster"}),
    tk::test::ByWhat());

TEST(CommandLineHelp, DescribesUsageOnStandardOutput) {
  const ChildResult r = RunChild(TK_CC_PATH, {"--help"}, kCrossGcc);
  EXPECT_EQ(r.out.rfind("Usage: tk40912cc --core=central|cluster", 0), 0u) << r.out;
  // Finds each option anywhere in the text, so the help may be reworded or reordered as long as it
  // still names them all.
  for (const char* option : {"--no-float-io", "--float-printf", "--libc=nano|full", "--stack-size", "--version"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

// Uses every system call of the C library that the run-time provides, so
// that the link proves they are all there, and the failing ones report.
constexpr const char* kUsesTheCLibrary = R"(
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <signal.h>
#include <tk40912/board.h>

int main(void) {
  printf("hello %d\n", 42);
  char* text = malloc(64);
  if (text == NULL) return 1;
  strcpy(text, "board");
  FILE* f = fopen("file.txt", "r");
  if (f != NULL) return 2;
  if (remove("file.txt") == 0 || rename("a", "b") == 0) return 3;
  (void)time(NULL);
  (void)clock();
  (void)getchar();
  free(text);
  if (errno == 0) raise(SIGTERM);
  return tk_cluster() + 1;
}
)";

class Building : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one starts with its own directory holding
  // just this source.
  void SetUp() override { WriteFile(dir_.File("program.c"), kUsesTheCLibrary); }
  // Runs the given compiler wrapper inside the test's directory, which is why the tests can pass
  // bare names such as program.c. The timeout is an EXPECT because gtest's ASSERT macros return
  // without a value and cannot stand in a function that returns a result.
  ChildResult Cc(const std::string& cc, std::vector<std::string> args) {
    ChildResult r = RunChild(cc, args, kCrossGcc, std::chrono::seconds(120), dir_.path());
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  TempDir dir_;
};

TEST_F(Building, LinksAProgramThatUsesTheCLibrary) {
  for (const std::string core : {"central", "cluster"}) {
    // Passes the core as a separate argument, where other tests use the "--core=" form. With
    // -Werror a warning fails the build, and the empty error output checked below also rules out
    // remarks that leave the exit code at 0.
    const ChildResult r = Cc(TK_CC_PATH, {"--core", core, "-O2", "-Wall", "-Werror", "program.c", "-o", core + ".abs"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ProgramImage image = ReadProgram(dir_.File(core + ".abs"));
    // 40 is ELF's machine number for ARM (EM_ARM).
    EXPECT_EQ(image.machine, 40);
    EXPECT_EQ(image.type, ET_EXEC);
    // The section holds the status block of the remote calls, so finding it shows that the link
    // brought in the run-time's side of them.
    EXPECT_NE(image.FindSection(".rpc_services"), nullptr);
  }
}

TEST_F(Building, CompilesAnObjectWithoutLinking) {
  // The wrapper's own options stay with it: the compiler would refuse them.
  const ChildResult r = Cc(TK_CC_PATH, {"--core=cluster", "--no-float-io", "--float-printf", "-Wall", "-Werror", "-c",
                                        "program.c", "-o", "program.o"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const ProgramImage object = ReadProgram(dir_.File("program.o"));
  // A relocatable file, not an executable, is the proof that -c stopped before the link.
  EXPECT_EQ(object.type, ET_REL);
  EXPECT_EQ(object.machine, 40);
}

TEST_F(Building, FindsTheSdkInTheInstalledLayout) {
  namespace fs = std::filesystem;
  const fs::path prefix = fs::path(dir_.path()) / "prefix";
  // The parent directories must exist first: copy_file creates none, and the recursive copy
  // creates the sdk directory itself but not the path above it.
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/tk40912");
  fs::copy_file(TK_CC_PATH, prefix / "bin/tk40912cc");
  fs::copy(TK_SDK_DIR, prefix / "share/tk40912/sdk", fs::copy_options::recursive);

  // Runs the copy under prefix/bin, not the configured wrapper, so that it starts from a path with
  // share/tk40912/sdk beside its bin directory.
  const ChildResult r = Cc((prefix / "bin/tk40912cc").string(), {"--core=central", "program.c", "-o", "installed.abs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadProgram(dir_.File("installed.abs")).machine, 40);
}

// Whether the program's symbol table defines `name`.
bool DefinesSymbol(const ProgramImage& image, const std::string& name) {
  const Section* symbols = image.FindSection(".symtab");
  const Section* strings = image.FindSection(".strtab");
  // A program without a symbol table gives false, just like one that lacks the symbol; a caller
  // that expects false must first show that the table is there.
  if (symbols == nullptr || strings == nullptr) return false;
  // Steps through whole entries only. With 16-byte entries and a table of 40 bytes it reads those
  // at 0 and 16 and stops, since a third would end at 48.
  for (std::uint32_t at = symbols->offset; at + sizeof(Elf32_Sym) <= symbols->offset + symbols->size;
       at += sizeof(Elf32_Sym)) {
    Elf32_Sym symbol;
    // Copied out because an entry's place in the byte vector need not be aligned for Elf32_Sym.
    std::memcpy(&symbol, image.bytes.data() + at, sizeof symbol);
    // An undefined entry is only a reference to a symbol, not its definition, and a name offset
    // beyond the string table names nothing.
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings->size) continue;
    const char* text = reinterpret_cast<const char*>(image.bytes.data() + strings->offset + symbol.st_name);
    if (name == text) return true;
  }
  return false;
}

// printf's and scanf's floating-point conversions are linked by default;
// --no-float-io leaves them out, --float-printf (the old spelling) changes
// nothing. Options may stand anywhere among gcc's.
struct FloatCase {
  // One set of extra options, and whether the program must then contain the two conversion
  // routines.
  const char* what;
  std::vector<std::string> options;
  bool linked;
};

class FloatIoLinking : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatIoLinking, LinksTheConversionsUnlessLeftOut) {
  TempDir dir;
  // The program calls printf alone, yet _scanf_float is expected too by default: the wrapper has
  // to pull both routines in, whatever the source uses.
  WriteFile(dir.File("pi.c"), "#include <stdio.h>\nint main(void) { printf(\"%.2f\\n\", 3.14159); return 0; }\n");
  const FloatCase& c = GetParam();
  std::vector<std::string> args = {"--core=cluster", "-O2"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"pi.c", "-o", "pi.abs"});
  const ChildResult r = RunChild(TK_CC_PATH, args, kCrossGcc, std::chrono::seconds(120), dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const ProgramImage image = ReadProgram(dir.File("pi.abs"));
  // Guards the two checks below: without a symbol table they would find nothing, and the cases
  // that expect no conversions would pass for the wrong reason.
  ASSERT_TRUE(DefinesSymbol(image, "main"));
  EXPECT_EQ(DefinesSymbol(image, "_printf_float"), c.linked);
  EXPECT_EQ(DefinesSymbol(image, "_scanf_float"), c.linked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloatIoLinking,
    ::testing::Values(FloatCase{"default", {}, true},
                      FloatCase{"no float io", {"--no-float-io"}, false},
                      FloatCase{"no float io among gcc options", {"-Wall", "--no-float-io", "-g"}, false},
                      FloatCase{"float printf", {"--float-printf"}, true},
                      FloatCase{"float printf does not undo no float io", {"--no-float-io", "--float-printf"}, false}),
    tk::test::ByWhat());

// The image and the stack share the core's local memory; an image that
// leaves no room for the stack is refused at link time, with the sizes that
// make it too big and by how much.
struct FitCase {
  // The stack and memory sizes are compared only when the link is refused, so the case that links
  // leaves them 0.
  const char* what;
  std::string core;
  std::vector<std::string> options;
  int exit_code;
  unsigned long stack;   // the stack the message names
  unsigned long memory;  // the local memory it names
};

class ImageAndStack : public ::testing::TestWithParam<FitCase> {};

TEST_P(ImageAndStack, FitInLocalMemoryOrFailToLinkSayingByHowMuch) {
  TempDir dir;
  // The array is 0x3C000 = 245760 bytes. A cluster core has 0x40000 - 0x800 = 260096 bytes, so the
  // default stack of 32768 overshoots by 18432 before code and guard band are counted. A 4096-byte
  // stack leaves 10240 bytes, so that refusal depends on code and guard band needing more than
  // this.
  WriteFile(dir.File("big.c"), "static char big[0x3C000];\nint main(void) { big[7] = 1; return big[7]; }\n");
  const FitCase& c = GetParam();
  std::vector<std::string> args = {"--core=" + c.core};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"big.c", "-o", "big.abs"});
  const ChildResult r = RunChild(TK_CC_PATH, args, kCrossGcc, std::chrono::seconds(120), dir.path());
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // A program that links has no message to take apart.
  if (c.exit_code == 0) return;
  EXPECT_NE(r.err.find("program image and stack do not fit"), std::string::npos) << r.err;
  const std::size_t at = r.err.find("tk40912cc: the program does not fit");
  ASSERT_NE(at, std::string::npos) << r.err;
  unsigned long image = 0, stack = 0, guard = 0, need = 0, begin = 0, end = 0, memory = 0, over = 0;
  // sscanf counts the numbers it stored and stops at the first text that differs, so 8 means the
  // wording matched up to the last number. The addresses are read as hexadecimal, the sizes as
  // decimal.
  ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                        "tk40912cc: the program does not fit in the local memory of a cluster's ARM core: image %lu "
                        "bytes, stack %lu bytes and guard band %lu bytes need %lu bytes, the memory from 0x%lX to "
                        "0x%lX holds %lu: %lu bytes over",
                        &image, &stack, &guard, &need, &begin, &end, &memory, &over),
            8)
      << r.err;
  EXPECT_GT(image, 0x3C000ul) << "the array and the code";
  EXPECT_EQ(stack, c.stack);
  EXPECT_EQ(guard, TK_STACK_GUARD_BYTES);
  // The image size changes with compiler and library, so it is only bounded from below; the sums
  // around it must still agree exactly with the numbers in the message.
  EXPECT_EQ(need, image + stack + guard);
  EXPECT_EQ(begin, 0x800ul);
  EXPECT_EQ(end - begin, memory);
  EXPECT_EQ(memory, c.memory);
  EXPECT_EQ(over, need - memory);
}

// 240 KiB of .bss: more than a cluster core's 256 KiB less the stack, less
// than the central core's 384 KiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageAndStack,
    ::testing::Values(FitCase{"central links", "central", {}, 0, 0, 0},
                      FitCase{"cluster refuses", "cluster", {}, 1, 32768, TK_CLUSTER_ARM_MEMORY - 0x800},
                      FitCase{"cluster refuses with a smaller stack", "cluster", {"--stack-size=4096"}, 1, 4096,
                              TK_CLUSTER_ARM_MEMORY - 0x800}),
    tk::test::ByWhat());

TEST(MissingCrossCompiler, IsAClearError) {
  TempDir empty;
  const std::string message =
      "tk40912cc: arm-none-eabi-gcc not found; install gcc-arm-none-eabi and libnewlib-arm-none-eabi\n";
  // Two ways to have no compiler: a PATH whose only directory is empty, and a variable naming a
  // file that does not exist. Both must give the same message.
  const std::vector<std::map<std::string, std::string>> environments = {
      {{"PATH", empty.path()}},
      {{"TK40912_CROSS_GCC", empty.File("arm-none-eabi-gcc")}},
  };
  for (const auto& env : environments) {
    const ChildResult r = RunChild(TK_CC_PATH, {"--core=cluster", "x.c", "-o", "x.abs"}, env);
    // A missing tool exits with 1, apart from the 2 of a bad command line. The source x.c does not
    // exist either, so the compiler must be missed first.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tk::board_test
