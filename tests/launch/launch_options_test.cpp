// tk40912launch's command line: argument vector -> settings, or the usage
// error and its reason.
#include "launch_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "places.h"

namespace tk::launch {
namespace {

// Feeds argument lists to ParseLaunchCommandLine and checks the outcome, the settings and the text
// written to the two streams. Parse turns a list into an argument vector and gathers these four
// results in a Parsed. The first tests cover accepted command lines, then come help and version,
// and a table of refusals compares the complete error text.
struct Parsed {
  ParseOutcome outcome;
  LaunchSettings settings;
  std::string out;
  std::string err;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tk40912launch");
  std::vector<char*> argv;
  // The pointers refer into the strings of args, so args must not change from here until the
  // parser has returned. The program name was inserted before this for that reason.
  for (std::string& arg : args) argv.push_back(arg.data());
  // The braces give the settings their initial values, so what a command line leaves out can be
  // checked as a default.
  Parsed parsed{};
  std::ostringstream out, err;
  parsed.outcome = ParseLaunchCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.settings, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(LaunchCommandLine, TakesPartsOptionsAndTheProgramsArguments) {
  // Mixes the forms on purpose: -b has its value apart and -t has it attached, while
  // -1.-1=central.abs starts with a dash and is still a part. After the double dash, -x is an
  // argument for the program and no longer an option.
  const Parsed p = Parse({"-b", "2", "-t5000", "-q", "-1.-1=central.abs", "--report=job.json", "0-3.-1=worker.abs",
                          "--stdin", "2.-1", "-v", "--", "input.csv", "-x"});
  ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.err;
  const LaunchSettings& s = p.settings;
  ASSERT_EQ(s.parts.size(), 2u);
  EXPECT_EQ(s.parts[0].program, "central.abs");
  EXPECT_EQ(s.parts[0].cores.size(), 1u);
  EXPECT_EQ(s.parts[1].places, "0-3.-1");
  // The range 0-3 before the dot names four clusters, each with core -1, hence four cores. The
  // text itself is kept in places.
  EXPECT_EQ(s.parts[1].cores.size(), 4u);
  EXPECT_EQ(s.board_number, 2u);
  EXPECT_EQ(s.timeout_ms, 5000u);
  EXPECT_TRUE(s.quiet);
  EXPECT_TRUE(s.return_result);
  // No option here touches this setting, so true is its default; the next test turns it off with
  // -i.
  EXPECT_TRUE(s.init_board);
  EXPECT_EQ(s.report_file, "job.json");
  // Asserted rather than expected, because the next line dereferences the optional.
  ASSERT_TRUE(s.stdin_core);
  EXPECT_EQ(PlaceText(*s.stdin_core), "2.-1");
  EXPECT_TRUE(s.arguments_given);
  EXPECT_EQ(s.program_arguments, (std::vector<std::string>{"input.csv", "-x"}));
}

TEST(LaunchCommandLine, DefaultsToTheFirstCoreForStandardInputAndCentralLast) {
  const Parsed p = Parse({"0.0-3=vx.abs", "-1.-1=central.abs", "-i"});
  ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.err;
  ASSERT_TRUE(p.settings.stdin_core);
  // Without --stdin the first core of the first part is chosen: 0.0-3 begins with 0.0. The start
  // order does not affect this choice.
  EXPECT_EQ(PlaceText(*p.settings.stdin_core), "0.0");
  EXPECT_EQ(p.settings.start_order, StartOrder::CentralLast);
  EXPECT_FALSE(p.settings.init_board);
  EXPECT_FALSE(p.settings.arguments_given);
}

TEST(LaunchCommandLine, LongOptionsTakeTheirValueEitherWay) {
  // Covers both ways, a value after an equals sign and a value as the next argument, and checks
  // that they can be mixed in one command line.
  const Parsed p = Parse({"--board=1", "--timeout", "10", "--output-dir", "out", "--start-order=given",
                          "--host-mac=1A-2B-3C-4D-5E-6F", "--board-mac", "02-00-0A-1B-2C-3D", "0.-1=p.abs"});
  ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.err;
  EXPECT_EQ(p.settings.board_number, 1u);
  EXPECT_EQ(p.settings.timeout_ms, 10u);
  EXPECT_EQ(p.settings.output_dir, "out");
  EXPECT_EQ(p.settings.start_order, StartOrder::AsGiven);
  EXPECT_TRUE(p.settings.use_edcl);
  // The bytes are stored in the order written: 1A is the first of the host's address and 3D the
  // last of the board's.
  EXPECT_EQ(p.settings.host_mac[0], 0x1A);
  EXPECT_EQ(p.settings.board_mac[5], 0x3D);
}

TEST(LaunchCommandLine, HelpAndVersionWinWherever) {
  // The unknown option comes first and would be refused by itself, yet the help is printed and the
  // outcome is a success.
  const Parsed help = Parse({"0.-1=p.abs", "--bogus", "--help"});
  EXPECT_EQ(help.outcome, ParseOutcome::ExitSuccess);
  EXPECT_NE(help.out.find("Usage: tk40912launch"), std::string::npos);
  const Parsed version = Parse({"--version"});
  EXPECT_EQ(version.outcome, ParseOutcome::ExitSuccess);
  // The whole output is compared, so extra text beside the version line would fail.
  EXPECT_EQ(version.out, "tk40912launch 1.0\n");
}

struct RefusalCase {
  const char* what;
  std::vector<std::string> args;
  std::string reason;  // the first line on standard error, after "tk40912launch: "
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Compares standard error as a whole, which limits a refusal to one reason and the pointer to the
// help, even where a command line could be faulted further.
TEST_P(Refusals, SayWhyAndPointToTheHelp) {
  const RefusalCase& c = GetParam();
  const Parsed p = Parse(c.args);
  EXPECT_EQ(p.outcome, ParseOutcome::ExitUsage);
  EXPECT_EQ(p.err, "tk40912launch: " + c.reason + "\nTry 'tk40912launch --help' for more information.\n");
}

// Where the fault lies in an option, the list usually also holds the valid part 0.-1=a.abs, so
// that the missing-parts message cannot hide the reason under test. The time-out 1000000001 is one
// above the limit. The two --stdin cases differ: 1.-1 is a valid place outside the job, while
// 0-1.-1 names two cores.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"NoParts", {"-q"}, "no PLACES=PROGRAM given"},
        RefusalCase{"CoreInTwoParts", {"0-3.-1=a.abs", "2.-1=b.abs"}, "core 2.-1 is named twice ('0-3.-1' and '2.-1')"},
        RefusalCase{"PlaceThatDoesNotExist", {"5.-1=a.abs"}, "in '5.-1': '5' is not -1 or 0..3"},
        RefusalCase{"NoProgram", {"0.-1="}, "no program after '0.-1='"},
        RefusalCase{"UnknownLongOption", {"--bogus", "0.-1=a.abs"}, "unrecognized option '--bogus'"},
        RefusalCase{"UnknownShortOption", {"-x", "0.-1=a.abs"}, "invalid option '-x'"},
        RefusalCase{"SwitchWithValue", {"--quiet=1", "0.-1=a.abs"}, "option '--quiet' doesn't allow an argument"},
        RefusalCase{"MissingValue", {"0.-1=a.abs", "--timeout"}, "option '--timeout' requires an argument"},
        RefusalCase{"TimeOutTooLong", {"-t1000000001", "0.-1=a.abs"},
                    "invalid time-out '1000000001' (0..1000000000 milliseconds)"},
        RefusalCase{"BadBoard", {"-bx", "0.-1=a.abs"}, "invalid board number 'x'"},
        RefusalCase{"BadMac", {"-a", "1A-2B", "0.-1=a.abs"},
                    "invalid MAC address '1A-2B' (six hexadecimal bytes, as 1A-2B-3C-4D-5E-6F)"},
        RefusalCase{"BadStartOrder", {"--start-order=random", "0.-1=a.abs"},
                    "invalid start order 'random' (central-last, central-first or given)"},
        RefusalCase{"StdinOfACoreOutsideTheJob", {"--stdin=1.-1", "0.-1=a.abs"},
                    "--stdin=1.-1 names a core that runs no program of the job"},
        RefusalCase{"StdinOfManyCores", {"--stdin=0-1.-1", "0.-1=a.abs"}, "--stdin names one core, not '0-1.-1'"},
        RefusalCase{"StrayWord", {"program.abs"}, "'program.abs' is neither an option nor PLACES=PROGRAM"}),
    ::tk::test::ByWhat());

}  // namespace
}  // namespace tk::launch
