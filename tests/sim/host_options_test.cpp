// The board host's command line: accepted forms and refused ones.
#include "host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk::sim::host {
namespace {

bool Parse(std::vector<std::string> args, HostOptions& options, std::string& error) {
  args.insert(args.begin(), "tk40912sim");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HostOptionsTest, ReadsEveryOptionAndTheCommand) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--boards=3", "--firmware=2.17", "--serial=0xBEEF", "--ready-delay=5",
                     "--engine-error-on-piece=4", "--no-interrupt-ack", "--ready-never", "--scatter-pages=1",
                     "--map-registers=16", "--die-after=9", "--request-timeout=500", "--", "prog", "-x", "--", "y"},
                    options, error))
      << error;
  EXPECT_EQ(options.boards, 3u);
  EXPECT_EQ(options.firmware.versionMajor, 2u);
  EXPECT_EQ(options.firmware.versionMinor, 17u);
  EXPECT_EQ(options.firmware.serialNumber, 0xBEEFu);
  EXPECT_EQ(options.firmware.readyDelay.count(), 5);
  EXPECT_TRUE(options.firmware.readyNeverSet);
  EXPECT_EQ(options.engineErrorOnPiece, 4u);
  EXPECT_TRUE(options.interruptNeverAcknowledged);
  EXPECT_EQ(options.scatterRunPages, 1u);
  EXPECT_EQ(options.mapRegisterLimit, 16u);
  EXPECT_EQ(options.dieAfterRequests, 9u);
  EXPECT_EQ(options.requestTimeout.count(), 500);
  EXPECT_EQ(options.command, (std::vector<std::string>{"prog", "-x", "--", "y"}));
  EXPECT_FALSE(options.serve);
}

TEST(HostOptionsTest, BackgroundModeWithReadySignals) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--serve", "--ready-fd=5", "--ready-file=/tmp/r", "--device-dir=/tmp/d"}, options, error))
      << error;
  EXPECT_TRUE(options.serve);
  EXPECT_EQ(options.readyFd, 5);
  EXPECT_EQ(options.readyFile, "/tmp/r");
  EXPECT_EQ(options.deviceDirectory, "/tmp/d");
}

TEST(HostOptionsTest, DebugLinkOptions) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--serve"}, options, error)) << error;
  EXPECT_TRUE(options.edclInterface.empty());
  EXPECT_EQ(options.edclMac, (edcl::MacAddress{0x02, 0x00, 0x0A, 0x1B, 0x2C, 0x3D}));

  ASSERT_TRUE(Parse({"--serve", "--edcl-interface=veth7", "--edcl-mac=0a-1B-2c-3D-4e-5F", "--edcl-drop=3",
                     "--edcl-refuse=0x10", "--edcl-delay-ms=250"},
                    options, error))
      << error;
  EXPECT_EQ(options.edclInterface, "veth7");
  EXPECT_EQ(options.edclMac, (edcl::MacAddress{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
  EXPECT_EQ(options.edclFaults.dropEvery, 3u);
  EXPECT_EQ(options.edclFaults.refuseEvery, 16u);
  EXPECT_EQ(options.edclFaults.replyDelay.count(), 250);

  ASSERT_TRUE(Parse({"--serve", "--edcl-interface=e", "--edcl-mac=02:00:00:00:00:01"}, options, error)) << error;
  EXPECT_EQ(options.edclMac, (edcl::MacAddress{0x02, 0, 0, 0, 0, 0x01}));
}

// Every option with a value takes it as --opt=VALUE or as the next word;
// both forms give the same options.
struct GnuFormCase {
  std::vector<std::string> joined;
  std::vector<std::string> separate;
};

class GnuFormsTest : public ::testing::TestWithParam<GnuFormCase> {};

// Every field that an option with a value sets, as one line.
std::string Values(const HostOptions& o) {
  std::string text;
  for (const std::uint64_t n :
       {std::uint64_t{o.boards}, std::uint64_t{o.firmware.versionMajor}, std::uint64_t{o.firmware.versionMinor},
        std::uint64_t{o.firmware.serialNumber}, static_cast<std::uint64_t>(o.firmware.readyDelay.count()),
        static_cast<std::uint64_t>(o.requestTimeout.count()), static_cast<std::uint64_t>(o.readyFd),
        std::uint64_t{o.engineErrorOnPiece}, std::uint64_t{o.scatterRunPages}, std::uint64_t{o.mapRegisterLimit},
        o.dieAfterRequests, std::uint64_t{o.edclFaults.dropEvery}, std::uint64_t{o.edclFaults.refuseEvery},
        static_cast<std::uint64_t>(o.edclFaults.replyDelay.count()), std::uint64_t{o.maxConnections},
        o.transferBudgetMiB}) {
    text += std::to_string(n) + ' ';
  }
  for (const auto byte : o.edclMac) text += std::to_string(byte) + ':';
  return text + ' ' + o.deviceDirectory + ' ' + o.readyFile + ' ' + o.edclInterface;
}

TEST_P(GnuFormsTest, BothFormsGiveTheSameOptions) {
  HostOptions joined;
  HostOptions separate;
  std::string error;
  ASSERT_TRUE(Parse(GetParam().joined, joined, error)) << error;
  ASSERT_TRUE(Parse(GetParam().separate, separate, error)) << error;
  EXPECT_EQ(Values(joined), Values(separate));
  EXPECT_EQ(joined.command, separate.command);
  EXPECT_EQ(joined.serve, separate.serve);
  // The value was read: the options differ from the defaults.
  EXPECT_NE(Values(joined), Values(HostOptions{}));
}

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
        GnuFormCase{{"--serve", "--edcl-interface=veth7", "--edcl-mac=0a-1b-2c-3d-4e-5f", "--edcl-drop=3",
                     "--edcl-refuse=0x10", "--edcl-delay-ms=250"},
                    {"--serve", "--edcl-interface", "veth7", "--edcl-mac", "0a-1b-2c-3d-4e-5f", "--edcl-drop", "3",
                     "--edcl-refuse", "0x10", "--edcl-delay-ms", "250"}},
        // A value that looks like an option is still the value.
        GnuFormCase{{"--serve", "--device-dir=--serve"}, {"--serve", "--device-dir", "--serve"}}));

TEST(HostOptionsTest, HelpAndVersionNeedNoCommand) {
  HostOptions help;
  HostOptions version;
  std::string error;
  ASSERT_TRUE(Parse({"--help"}, help, error)) << error;
  EXPECT_TRUE(help.help);
  ASSERT_TRUE(Parse({"--version"}, version, error)) << error;
  EXPECT_TRUE(version.version);
  EXPECT_FALSE(version.help);
}

class RefusedOptionsTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedOptionsTest, RefusesWithAMessage) {
  HostOptions options;
  std::string error;
  EXPECT_FALSE(Parse(GetParam(), options, error));
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOptionsTest,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--boards=2"},
                      std::vector<std::string>{"--boards=0", "--", "x"}, std::vector<std::string>{"--boards=101", "--", "x"},
                      std::vector<std::string>{"--boards=1x", "--", "x"}, std::vector<std::string>{"--firmware=3", "--", "x"},
                      std::vector<std::string>{"--firmware=3.", "--", "x"}, std::vector<std::string>{"--serial=0x1FFFFFFFF", "--", "x"},
                      std::vector<std::string>{"--serve", "--", "x"}, std::vector<std::string>{"--ready-fd=3", "--", "x"},
                      std::vector<std::string>{"--map-registers=0", "--serve"}, std::vector<std::string>{"--unknown", "--serve"},
                      std::vector<std::string>{"--serve=1"}, std::vector<std::string>{"--boards", "--serve"},
                      std::vector<std::string>{"--serve", "--device-dir"}, std::vector<std::string>{"--help=1"},
                      std::vector<std::string>{"--edcl-interface=", "--serve"},
                      std::vector<std::string>{"--edcl-interface=a-name-of-16-chr", "--serve"},
                      std::vector<std::string>{"--edcl-mac=02-00-0A-1B-2C-3D", "--serve"},
                      std::vector<std::string>{"--edcl-drop=2", "--", "x"},
                      std::vector<std::string>{"--edcl-delay-ms=5", "--serve"},
                      std::vector<std::string>{"--edcl-mac=02-00-0A-1B-2C", "--edcl-interface=e", "--serve"},
                      std::vector<std::string>{"--edcl-mac=02-00-0A-1B-2C-3G", "--edcl-interface=e", "--serve"},
                      std::vector<std::string>{"--edcl-mac=02-00:0A-1B-2C-3D", "--edcl-interface=e", "--serve"},
                      std::vector<std::string>{"--edcl-mac=02-00-0A-1B-2C-3D-", "--edcl-interface=e", "--serve"},
                      std::vector<std::string>{"--edcl-drop=-1", "--edcl-interface=e", "--serve"},
                      std::vector<std::string>{"--edcl-delay-ms=3600001", "--edcl-interface=e", "--serve"}));

}  // namespace
}  // namespace tk::sim::host
