// The board host's command line: accepted forms and refused ones.
#include "host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"

namespace tk::sim::host {
namespace {

// Takes the words by value, because it puts the program's name in front and hands out writable
// pointers into the strings. The pointers are collected only after that insertion, which moves the
// strings, and they live no longer than this call.
bool Parse(std::vector<std::string> args, HostOptions& options, std::string& error) {
  args.insert(args.begin(), "tk40912sim");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// Every field that an option with a value sets, as one line.
std::string Values(const HostOptions& o) {
  // Two sets of options are compared through this text. A field that is left out here could go
  // wrong without a test noticing, so a new option with a value has to be added to the list.
  std::string text;
  for (const std::uint64_t n :
       {std::uint64_t{o.boards}, std::uint64_t{o.firmware.versionMajor}, std::uint64_t{o.firmware.versionMinor},
        std::uint64_t{o.firmware.serialNumber}, static_cast<std::uint64_t>(o.firmware.readyDelay.count()),
        static_cast<std::uint64_t>(o.requestTimeout.count()), static_cast<std::uint64_t>(o.readyFd),
        std::uint64_t{o.engineErrorOnPiece}, std::uint64_t{o.scatterRunPages}, std::uint64_t{o.mapRegisterLimit},
        o.dieAfterRequests, std::uint64_t{o.edclFaults.dropEvery}, std::uint64_t{o.edclFaults.refuseEvery},
        static_cast<std::uint64_t>(o.edclFaults.replyDelay.count()), std::uint64_t{o.maxConnections},
        o.transferBudgetMiB, static_cast<std::uint64_t>(o.gdb), std::uint64_t{o.gdbPort}}) {
    // The blank after each number keeps neighbours apart: 1 and 23 do not read like 12 and 3.
    text += std::to_string(n) + ' ';
  }
  for (const auto byte : o.edclMac) text += std::to_string(byte) + ':';
  return text + ' ' + o.deviceDirectory + ' ' + o.readyFile + ' ' + o.edclInterface + ' ' + o.gdbAddress;
}

// Every switch and the command, added to the values of Values().
std::string Describe(const HostOptions& o) {
  // Kept apart from Values so that the test of the two value forms can compare values alone,
  // without the switches.
  std::string text = Values(o);
  for (const bool on : {o.help, o.version, o.report, o.serve, o.interruptNeverAcknowledged, o.firmware.readyNeverSet,
                        o.gdbWait}) {
    text += on ? " 1" : " 0";
  }
  text += " --";
  // The brackets show where a word ends: one word "a b" gives [a b], two words give [a] [b].
  for (const std::string& word : o.command) text += " [" + word + "]";
  return text;
}

// An argument vector and the options it gives: the defaults with the
// changes `expect` makes.
struct AcceptedCase {
  const char* what;
  std::vector<std::string> args;
  // A plain function pointer, so the lambdas in the table can capture nothing; each one changes
  // only the options handed to it.
  void (*expect)(HostOptions&);
};

const AcceptedCase kAcceptedCases[] = {
    {"every board and fault option, and a command that holds another --",
     {"--boards=3", "--firmware=2.17", "--serial=0xBEEF", "--ready-delay=5", "--engine-error-on-piece=4",
      "--no-interrupt-ack", "--ready-never", "--scatter-pages=1", "--map-registers=16", "--die-after=9",
      "--request-timeout=500", "--max-connections=8", "--transfer-budget=600", "--report", "--", "prog", "-x",
      "--", "y"},
     [](HostOptions& o) {
       // From here on each field is set from the option of the same row. A field forgotten here
       // would keep its default and fail the comparison.
       o.boards = 3;
       o.firmware.versionMajor = 2;
       o.firmware.versionMinor = 17;
       // The serial number is given in hex on the command line; numbers with 0x and decimal ones
       // are both taken.
       o.firmware.serialNumber = 0xBEEF;
       o.firmware.readyDelay = std::chrono::milliseconds(5);
       // A delay and "never" may be given together, and both are kept.
       o.firmware.readyNeverSet = true;
       o.engineErrorOnPiece = 4;
       o.interruptNeverAcknowledged = true;
       o.scatterRunPages = 1;
       o.mapRegisterLimit = 16;
       o.dieAfterRequests = 9;
       o.requestTimeout = std::chrono::milliseconds(500);
       o.maxConnections = 8;
       o.transferBudgetMiB = 600;
       o.report = true;
       // The first -- ends the options. What follows is the command as it stands, so -x is not
       // read as an option and the second -- stays a word of it.
       o.command = {"prog", "-x", "--", "y"};
     }},
    {"background mode with its ready signals",
     {"--serve", "--ready-fd=5", "--ready-file=/tmp/r", "--device-dir=/tmp/d"},
     [](HostOptions& o) {
       // With --serve no command is given, and `command` stays empty.
       o.serve = true;
       o.readyFd = 5;
       o.readyFile = "/tmp/r";
       o.deviceDirectory = "/tmp/d";
     }},
    {"background mode alone keeps the debug link off", {"--serve"}, [](HostOptions& o) { o.serve = true; }},
    {"debug link with its MAC and fault switches",
     {"--serve", "--edcl-interface=veth7", "--edcl-mac=0a-1B-2c-3D-4e-5F", "--edcl-drop=3", "--edcl-refuse=0x10",
      "--edcl-delay-ms=250"},
     [](HostOptions& o) {
       o.serve = true;
       o.edclInterface = "veth7";
       // Digits of either case are read, and the dashes are dropped: 0a-1B becomes 0x0A, 0x1B.
       o.edclMac = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
       o.edclFaults.dropEvery = 3;
       // 0x10 on the command line is 16.
       o.edclFaults.refuseEvery = 16;
       o.edclFaults.replyDelay = std::chrono::milliseconds(250);
     }},
    {"debug link MAC written with colons",
     {"--serve", "--edcl-interface=e", "--edcl-mac=02:00:00:00:00:01"},
     [](HostOptions& o) {
       o.serve = true;
       o.edclInterface = "e";
       // The same six bytes may be parted by colons; a mixture of both separators is refused
       // further down.
       o.edclMac = {0x02, 0, 0, 0, 0, 0x01};
     }},
    {"gdb on the private socket, waiting at every entry", {"--gdb", "--gdb-wait", "--serve"},
     [](HostOptions& o) {
       o.serve = true;
       // --gdb stands alone here, and the next word, --gdb-wait, is read as an option of its own,
       // not as the value. This is unlike --device-dir, which takes whatever word comes next.
       o.gdb = HostOptions::GdbListen::Unix;
       o.gdbWait = true;
     }},
    {"gdb on the private socket named", {"--gdb=unix", "--", "x"},
     [](HostOptions& o) {
       o.command = {"x"};
       // The word "unix" gives the same as --gdb with no value at all.
       o.gdb = HostOptions::GdbListen::Unix;
     }},
    {"gdb alone just before the command", {"--gdb", "--", "x"},
     [](HostOptions& o) {
       o.command = {"x"};
       // The -- behind --gdb is not taken as its value either; it still opens the command.
       o.gdb = HostOptions::GdbListen::Unix;
     }},
    {"a gdb port on the loopback address", {"--serve", "--gdb=3333"},
     [](HostOptions& o) {
       o.serve = true;
       o.gdb = HostOptions::GdbListen::Tcp;
       // A number alone sets the port. The address is left untouched, so the options must still
       // hold the default one.
       o.gdbPort = 3333;
     }},
    {"a gdb address and any free port as the next word", {"--gdb", "0.0.0.0:0", "--", "x"},
     [](HostOptions& o) {
       o.command = {"x"};
       o.gdb = HostOptions::GdbListen::Tcp;
       // Port 0 is accepted, and the port is set apart from the address at the colon. Here the
       // value is the word after --gdb, taken because it does not look like an option.
       o.gdbPort = 0;
       o.gdbAddress = "0.0.0.0";
     }},
    {"help needs no command", {"--help"}, [](HostOptions& o) { o.help = true; }},
    {"version needs no command", {"--version"}, [](HostOptions& o) { o.version = true; }},
};

class AcceptedOptionsTest : public ::testing::TestWithParam<AcceptedCase> {};

// The expected options start from the defaults and get only the row's changes, so an option that
// disturbs another field fails here as well as one that is not read.
TEST_P(AcceptedOptionsTest, GiveTheseOptions) {
  const AcceptedCase& c = GetParam();
  HostOptions options;
  std::string error;
  ASSERT_TRUE(Parse(c.args, options, error)) << error;
  HostOptions expected;
  c.expect(expected);
  EXPECT_EQ(Describe(options), Describe(expected));
}

// The descriptions hold blanks and commas, which gtest does not take in test names; ByWhat makes
// the names from them.
INSTANTIATE_TEST_SUITE_P(Cases, AcceptedOptionsTest, ::testing::ValuesIn(kAcceptedCases), tk::test::ByWhat{});

// Every option with a value takes it as --opt=VALUE or as the next word;
// both forms give the same options.
struct GnuFormCase {
  // Both vectors must differ only in how the value is written. There is no description, so gtest
  // numbers these cases by their place in the table.
  std::vector<std::string> joined;
  std::vector<std::string> separate;
};

class GnuFormsTest : public ::testing::TestWithParam<GnuFormCase> {};

TEST_P(GnuFormsTest, BothFormsGiveTheSameOptions) {
  HostOptions joined;
  HostOptions separate;
  std::string error;
  ASSERT_TRUE(Parse(GetParam().joined, joined, error)) << error;
  ASSERT_TRUE(Parse(GetParam().separate, separate, error)) << error;
  // Compares text made from all value fields, so a word read for the wrong option would show up
  // too.
  EXPECT_EQ(Values(joined), Values(separate));
  // Had a separate value been left over or the -- been swallowed as one, the commands would
  // differ.
  EXPECT_EQ(joined.command, separate.command);
  EXPECT_EQ(joined.serve, separate.serve);
  // The value was read: the options differ from the defaults.
  EXPECT_NE(Values(joined), Values(HostOptions{}));
}

// Each row also has --serve or a command, since options with neither are refused. The debug link
// options share one row because the MAC and the fault switches need the interface. In the last row
// the second --serve is the directory's name, not the switch.
INSTANTIATE_TEST_SUITE_P(
    Options, GnuFormsTest,
    ::testing::Values(
        GnuFormCase{{"--boards=2", "--", "x"}, {"--boards", "2", "--", "x"}},
        GnuFormCase{{"--firmware=2.17", "--", "x"}, {"--firmware", "2.17", "--", "x"}},
        GnuFormCase{{"--serial=0xBEEF", "--", "x"}, {"--serial", "0xBEEF", "--", "x"}},
        GnuFormCase{{"--ready-delay=5", "--", "x"}, {"--ready-delay", "5", "--", "x"}},
        GnuFormCase{{"--request-timeout=500", "--", "x"}, {"--request-timeout", "500", "--", "x"}},
        GnuFormCase{{"--engine-error-on-piece=4", "--", "x"}, {"--engine-error-on-piece", "4", "--", "x"}},
        GnuFormCase{{"--scatter-pages=3", "--", "x"}, {"--scatter-pages", "3", "--", "x"}},
        GnuFormCase{{"--map-registers=16", "--", "x"}, {"--map-registers", "16", "--", "x"}},
        GnuFormCase{{"--die-after=9", "--", "x"}, {"--die-after", "9", "--", "x"}},
        GnuFormCase{{"--max-connections=8", "--", "x"}, {"--max-connections", "8", "--", "x"}},
        GnuFormCase{{"--transfer-budget=600", "--", "x"}, {"--transfer-budget", "600", "--", "x"}},
        GnuFormCase{{"--serve", "--device-dir=/tmp/d"}, {"--serve", "--device-dir", "/tmp/d"}},
        GnuFormCase{{"--serve", "--ready-fd=5"}, {"--serve", "--ready-fd", "5"}},
        GnuFormCase{{"--serve", "--ready-file=/tmp/r"}, {"--serve", "--ready-file", "/tmp/r"}},
        GnuFormCase{{"--serve", "--gdb=127.0.0.2:3333"}, {"--serve", "--gdb", "127.0.0.2:3333"}},
        GnuFormCase{{"--serve", "--edcl-interface=veth7", "--edcl-mac=0a-1b-2c-3d-4e-5f", "--edcl-drop=3",
                     "--edcl-refuse=0x10", "--edcl-delay-ms=250"},
                    {"--serve", "--edcl-interface", "veth7", "--edcl-mac", "0a-1b-2c-3d-4e-5f", "--edcl-drop", "3",
                     "--edcl-refuse", "0x10", "--edcl-delay-ms", "250"}},
        // A value that looks like an option is still the value.
        GnuFormCase{{"--serve", "--device-dir=--serve"}, {"--serve", "--device-dir", "--serve"}}));

// An argument vector that is refused, and the message that says why.
struct RefusedCase {
  const char* what;
  std::vector<std::string> args;
  // The whole text is compared, with the program's name in front and the value quoted as it was
  // typed.
  const char* message;
};

// Many rows sit just past a limit: 101 boards, port 65536, a budget of 511, a delay of 3600001 ms,
// one more than an hour. 0x1FFFFFFFF needs 33 bits. Linux keeps an interface name in 16 bytes with
// its closing zero, so 16 characters are one too many. --boards takes the next word even if it is
// --serve and then refuses it as a value, while --device-dir at the very end has no word to take
// and is reported as lacking one.
const RefusedCase kRefusedCases[] = {
    {"nothing", {}, "tk40912sim: no command given after -- (see --help)"},
    {"options without a command", {"--boards=2"}, "tk40912sim: no command given after -- (see --help)"},
    {"no boards", {"--boards=0", "--", "x"}, "tk40912sim: invalid value '0' for --boards"},
    {"too many boards", {"--boards=101", "--", "x"}, "tk40912sim: invalid value '101' for --boards"},
    {"a number with a letter after it", {"--boards=1x", "--", "x"}, "tk40912sim: invalid value '1x' for --boards"},
    {"firmware without a dot", {"--firmware=3", "--", "x"}, "tk40912sim: invalid value '3' for --firmware"},
    {"firmware without a minor", {"--firmware=3.", "--", "x"}, "tk40912sim: invalid value '3.' for --firmware"},
    {"serial past 32 bits", {"--serial=0x1FFFFFFFF", "--", "x"},
     "tk40912sim: invalid value '0x1FFFFFFFF' for --serial"},
    {"no request time-out", {"--request-timeout=0", "--", "x"},
     "tk40912sim: invalid value '0' for --request-timeout"},
    {"too many connections", {"--max-connections=65537", "--", "x"},
     "tk40912sim: invalid value '65537' for --max-connections"},
    {"transfer budget below 512", {"--transfer-budget=511", "--", "x"},
     "tk40912sim: invalid value '511' for --transfer-budget"},
    {"serving and a command", {"--serve", "--", "x"}, "tk40912sim: --serve takes no command"},
    {"a ready descriptor without serving", {"--ready-fd=3", "--", "x"},
     "tk40912sim: --ready-fd and --ready-file need --serve"},
    {"an empty ready file", {"--serve", "--ready-file="}, "tk40912sim: invalid value '' for --ready-file"},
    {"no map registers", {"--map-registers=0", "--serve"}, "tk40912sim: invalid value '0' for --map-registers"},
    {"an unknown option", {"--unknown", "--serve"}, "tk40912sim: unrecognized option '--unknown'"},
    {"a switch with a value", {"--serve=1"}, "tk40912sim: option '--serve' doesn't allow an argument"},
    {"help with a value", {"--help=1"}, "tk40912sim: option '--help' doesn't allow an argument"},
    {"an option as the value", {"--boards", "--serve"}, "tk40912sim: invalid value '--serve' for --boards"},
    {"a value missing at the end", {"--serve", "--device-dir"},
     "tk40912sim: option '--device-dir' requires an argument"},
    {"an empty device directory", {"--serve", "--device-dir="}, "tk40912sim: invalid value '' for --device-dir"},
    {"an empty interface", {"--edcl-interface=", "--serve"}, "tk40912sim: invalid value '' for --edcl-interface"},
    {"an interface name of 16 characters", {"--edcl-interface=a-name-of-16-chr", "--serve"},
     "tk40912sim: invalid value 'a-name-of-16-chr' for --edcl-interface"},
    {"a debug link MAC without an interface", {"--edcl-mac=02-00-0A-1B-2C-3D", "--serve"},
     "tk40912sim: --edcl-mac and the --edcl-* fault switches need --edcl-interface"},
    {"a debug link fault without an interface", {"--edcl-drop=2", "--", "x"},
     "tk40912sim: --edcl-mac and the --edcl-* fault switches need --edcl-interface"},
    {"a debug link delay without an interface", {"--edcl-delay-ms=5", "--serve"},
     "tk40912sim: --edcl-mac and the --edcl-* fault switches need --edcl-interface"},
    {"a MAC of five bytes", {"--edcl-mac=02-00-0A-1B-2C", "--edcl-interface=e", "--serve"},
     "tk40912sim: invalid value '02-00-0A-1B-2C' for --edcl-mac"},
    {"a MAC with a bad digit", {"--edcl-mac=02-00-0A-1B-2C-3G", "--edcl-interface=e", "--serve"},
     "tk40912sim: invalid value '02-00-0A-1B-2C-3G' for --edcl-mac"},
    {"a MAC with mixed separators", {"--edcl-mac=02-00:0A-1B-2C-3D", "--edcl-interface=e", "--serve"},
     "tk40912sim: invalid value '02-00:0A-1B-2C-3D' for --edcl-mac"},
    {"a MAC with a trailing separator", {"--edcl-mac=02-00-0A-1B-2C-3D-", "--edcl-interface=e", "--serve"},
     "tk40912sim: invalid value '02-00-0A-1B-2C-3D-' for --edcl-mac"},
    {"a negative count", {"--edcl-drop=-1", "--edcl-interface=e", "--serve"},
     "tk40912sim: invalid value '-1' for --edcl-drop"},
    {"a delay past an hour", {"--edcl-delay-ms=3600001", "--edcl-interface=e", "--serve"},
     "tk40912sim: invalid value '3600001' for --edcl-delay-ms"},
    {"waiting for gdb without gdb", {"--gdb-wait", "--serve"}, "tk40912sim: --gdb-wait needs --gdb"},
    {"a gdb port past 65535", {"--gdb=65536", "--serve"}, "tk40912sim: invalid value '65536' for --gdb"},
    {"a gdb port that is no number", {"--gdb=gdb", "--serve"}, "tk40912sim: invalid value 'gdb' for --gdb"},
    {"a gdb address without a port", {"--gdb=127.0.0.1:", "--serve"},
     "tk40912sim: invalid value '127.0.0.1:' for --gdb"},
    {"a gdb port without an address", {"--gdb=:3333", "--serve"}, "tk40912sim: invalid value ':3333' for --gdb"},
    {"a gdb value left empty", {"--gdb=", "--serve"}, "tk40912sim: invalid value '' for --gdb"},
    {"a gdb socket of another kind", {"--gdb=unix:/tmp/s", "--serve"},
     "tk40912sim: invalid value 'unix:/tmp/s' for --gdb"},
};

class RefusedOptionsTest : public ::testing::TestWithParam<RefusedCase> {};

// Only the result and the message are checked; what a refused command line leaves in the options
// is not looked at.
TEST_P(RefusedOptionsTest, RefusesWithItsReason) {
  const RefusedCase& c = GetParam();
  HostOptions options;
  std::string error;
  EXPECT_FALSE(Parse(c.args, options, error));
  // An exact match, so a row fails also when the words are refused for another reason than the one
  // it names.
  EXPECT_EQ(error, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOptionsTest, ::testing::ValuesIn(kRefusedCases), tk::test::ByWhat{});

}  // namespace
}  // namespace tk::sim::host
