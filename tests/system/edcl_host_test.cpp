// The real board host with board 0's debug link on a network interface: the
// debug link and the PCIe device reach the same board, and a host given an
// interface it cannot use says so and stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board_host_process.h"
#include "edcl_rig.h"
#include "eventually.h"
#include "host_memory.h"

namespace tk::test {
namespace {

using tk::sim::edcl::test::EdclRig;
using tk::sim::edcl::test::kBoardMac;
using tk::sim::edcl::test::kSyncSequence;
using tk::sim::edcl::test::RequestFrame;

std::vector<std::uint8_t> LittleEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

class EdclAndPcieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rig_.Start({"--ready-delay=50"}, error)) << error;
  }

  ChildResult Client(const std::vector<std::string>& args) {
    return RunChild(kClient, args, {{"TK40912_DEVICE_DIR", rig_.device_directory()}}, std::chrono::seconds(20));
  }

  EdclRig rig_;
};

TEST_F(EdclAndPcieTest, WordsWrittenThroughTheDeviceReadBackOverTheDebugLink) {
  // The central ARM core's byte address 0x1000000 is bus address 0x61000000.
  const ChildResult write = Client({"write", "-1", "-1", "0x1000000", "0xCAFEF00D", "0x01020304"});
  ASSERT_EQ(write.exit_code, 0) << write.out << write.err;
  const auto sync = rig_.Exchange(RequestFrame(kSyncSequence, false, 0, 0));
  ASSERT_TRUE(sync.has_value());
  const auto reply = rig_.Exchange(RequestFrame(sync->Sequence(), false, 8, 0x61000000));
  ASSERT_TRUE(reply.has_value());
  auto expected = LittleEndian(0xCAFEF00D);
  const auto second = LittleEndian(0x01020304);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(reply->Payload(), expected);
}

TEST_F(EdclAndPcieTest, AResetThroughTheDeviceRestartsTheDebugLinkNumbers) {
  const auto sync = rig_.Exchange(RequestFrame(kSyncSequence, false, 0, 0));
  ASSERT_TRUE(sync.has_value());
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto reply = rig_.Exchange(RequestFrame(sync->Sequence() + i, false, 4, 0x110));
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->Refused());
  }
  const ChildResult reset = Client({"reset"});
  ASSERT_EQ(reset.exit_code, 0) << reset.out << reset.err;
  std::optional<tk::sim::edcl::test::Reply> again;
  ASSERT_TRUE(tk::test::Eventually([&] {
    again = rig_.Exchange(RequestFrame(kSyncSequence, false, 0, 0), std::chrono::milliseconds(50));
    return again.has_value();
  }));
  EXPECT_TRUE(again->Refused());
  EXPECT_EQ(again->Sequence(), 0u);
}

// The loader over the debug link: a file sent into board memory and dumped
// back over EDCL, then the same memory dumped through the PCIe device.
TEST_F(EdclAndPcieTest, TheLoaderSendsAndDumpsMemoryOverTheDebugLink) {
  TempDir edcl, pcie;
  WriteFile(edcl.File("in.bin"), std::string("\x44\x33\x22\x11\xEF\xCD\xAB\x89", 8));
  const ChildResult run = RunChild(kRun,
                                   {"prog", "-r", "-i", "-a" + rig_.host_mac(), "-z" + kBoardMac,
                                    "--send_file_name=in.bin", "-e", "-l2"},
                                   {}, std::chrono::seconds(30), edcl.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Firmware"), std::string::npos) << "no firmware line on the debug link: " << run.out;
  const std::string dump = ReadFile(edcl.File("prog.dme"));
  EXPECT_NE(dump.find(": 11223344 89ABCDEF\n"), std::string::npos) << dump;

  const ChildResult check = RunChild(kRun, {"prog", "-r", "-i", "-s", "-l2"},
                                     {{"TK40912_DEVICE_DIR", rig_.device_directory()}}, std::chrono::seconds(30),
                                     pcie.path());
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(ReadFile(pcie.File("prog.dms")), dump);
}

// The loader's default start over the debug link: the board is reset (its
// reset write gets no answer, the link is opened again once the board is
// back), then the init code image goes to bus address 0 and the start word 1
// to 0x30000, which the board takes.
TEST(EdclLoaderTest, ResetsTheBoardAndLoadsTheInitCode) {
  EdclRig rig;
  std::string error;
  ASSERT_TRUE(rig.Start({"--ready-delay=50", "--report"}, error)) << error;
  TempDir install, work;
  std::filesystem::create_directory(install.File("bin"));
  const std::string image("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
  WriteFile(install.File("bin/tk40912init.bin"), image);
  const ChildResult run = RunChild(kRun, {"prog", "-r", "-a" + rig.host_mac(), "-z" + kBoardMac, "-s", "-l2"},
                                   {{"TK40912", install.path()}}, std::chrono::seconds(40), work.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  // The rig's port also caught the replies the loader got: pass them over.
  while (rig.Await(std::chrono::milliseconds(50)).has_value()) {
  }
  const auto sync = rig.Exchange(RequestFrame(kSyncSequence, false, 0, 0));
  ASSERT_TRUE(sync.has_value());
  const auto loaded = rig.Exchange(RequestFrame(sync->Sequence(), false, 16, 0));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->Payload(), std::vector<std::uint8_t>(image.begin(), image.end()));
  // The board's monitor took the start word: it reads 0 again.
  const auto start = rig.Exchange(RequestFrame(sync->Sequence() + 1, false, 4, 0x30000));
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->Payload(), LittleEndian(0));
  EXPECT_EQ(rig.StopHost(), 0);
  EXPECT_NE(rig.HostErrors().find("tk40912pci00: resets 1,"), std::string::npos) << rig.HostErrors();
}

// A whole run over the debug link: reset, the board's own init code image,
// then a program loaded into the central core, run to its end and its result
// read, all through frames on the veth pair.
#if TK_HAVE_ARM_EXAMPLES
TEST(EdclLoaderTest, RunsAProgramAfterTheResetAndTheInitCode) {
  EdclRig rig;
  std::string error;
  ASSERT_TRUE(rig.Start({"--ready-delay=50"}, error)) << error;
  TempDir work;
  const std::string program = std::string(TK_EXAMPLES_DIR) + "/arm/return7-central.abs";
  const ChildResult run = RunChild(kRun, {program, "-v", "-t20000", "-a" + rig.host_mac(), "-z" + kBoardMac},
                                   {{"TK40912", TK_INIT_DIR}}, std::chrono::seconds(40), work.path());
  EXPECT_EQ(run.exit_code, 7) << run.out << run.err << rig.HostErrors();
  EXPECT_NE(run.out.find(" :: Core -1.-1 return 7 = 0x7.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Firmware"), std::string::npos) << "no firmware line over the debug link";
  EXPECT_EQ(rig.HostErrors().find("init code"), std::string::npos) << "the board knew its init code";

  // The host I/O service over the link: the program's console output.
  const ChildResult hello =
      RunChild(kRun, {std::string(TK_EXAMPLES_DIR) + "/arm/hello-central.abs", "-q", "-t20000", "-a" + rig.host_mac(),
                      "-z" + kBoardMac},
               {{"TK40912", TK_INIT_DIR}}, std::chrono::seconds(40), work.path());
  EXPECT_EQ(hello.exit_code, 0) << hello.out << hello.err << rig.HostErrors();
  EXPECT_EQ(hello.out, "hello\n");
}
#endif

// A board that does not answer on its debug link fails the loader with a
// message, after the link's time-out, instead of hanging.
TEST_F(EdclAndPcieTest, TheLoaderStopsWhenTheBoardDoesNotAnswer) {
  TempDir work;
  const ChildResult run = RunChild(kRun, {"prog", "-r", "-i", "-a" + rig_.host_mac(), "-z02-00-0A-77-77-77", "-s", "-l2"},
                                   {}, std::chrono::seconds(30), work.path());
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("ERROR: Failed open board 0!\n"), std::string::npos) << run.out;
}

// Over the debug link too, words nobody wrote read 0 and make no pages.
TEST_F(EdclAndPcieTest, ReadingMemoryNobodyWroteOverTheDebugLinkMakesNoPages) {
  const std::map<std::string, std::string> env = {{"TK_TEST_EDCL", rig_.host_mac() + "/" + kBoardMac}};
  ExpectUnwrittenReadsMakeNoPages(
      rig_.pid(), [&](const std::vector<std::string>& args) { return RunChild(kClient, args, env, std::chrono::seconds(50)); },
      "2500", "0x30000", " over EDCL");
}

// One lost request in a long-lived process: that transfer fails, and the
// link takes the board's sequence number from the next refusal, so every
// later transfer works.
TEST(EdclLostRequestTest, OnlyTheTransferWithTheLostRequestFails) {
  EdclRig rig;
  std::string error;
  ASSERT_TRUE(rig.Start({"--edcl-drop=40"}, error)) << error;
  const ChildResult run = RunChild(kClient, {"write-read-pairs", "30"},
                                   {{"TK_TEST_EDCL", rig.host_mac() + "/" + kBoardMac}}, std::chrono::seconds(50));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::istringstream lines(run.out);
  std::vector<bool> ok;
  for (std::string line; std::getline(lines, line);) ok.push_back(line.size() > 2 && line.substr(line.size() - 2) == "ok");
  ASSERT_EQ(ok.size(), 30u) << run.out;
  int bad = 0;
  for (std::size_t i = 0; i < ok.size(); ++i) {
    if (ok[i]) continue;
    ++bad;
    EXPECT_TRUE(i + 1 < ok.size() && ok[i + 1]) << "the pair after a loss works\n" << run.out;
  }
  EXPECT_GE(bad, 1) << "a request was lost\n" << run.out;
  EXPECT_LE(bad, 2) << run.out;  // 60 transfers and the opening: at most two of them lost
}

// Transfers with several requests in flight (TK40912_EDCL_WINDOW): a block
// written and read back over the debug link arrives whole and unchanged, also
// when the board loses or refuses requests on the way (it then refuses every
// later one until the first unanswered request comes again). Each block
// transfer is made once; only opening the board may be tried again, as its
// single-word requests fail on a loss as they always have.
struct WindowCase {
  const char* name;
  const char* window;
  std::vector<std::string> faults;
};

class EdclWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(EdclWindowTest, ABlockWrittenAndReadBackArrivesWhole) {
  EdclRig rig;
  std::string error;
  ASSERT_TRUE(rig.Start(GetParam().faults, error)) << error;
  // 128 KiB: 288 requests each way.
  const ChildResult run = RunChild(kClient, {"block-check", "0x8000", "5"},
                                   {{"TK_TEST_EDCL", rig.host_mac() + "/" + kBoardMac},
                                    {"TK40912_EDCL_WINDOW", GetParam().window}},
                                   std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, EdclWindowTest,
    ::testing::Values(WindowCase{"Eight", "8", {}}, WindowCase{"Sixteen", "16", {}},
                      WindowCase{"EightWithLostRequests", "8", {"--edcl-drop=7"}},
                      WindowCase{"EightWithRefusals", "8", {"--edcl-refuse=5"}},
                      WindowCase{"SixteenWithBoth", "16", {"--edcl-drop=11", "--edcl-refuse=13"}},
                      WindowCase{"OutOfRangeMeansOne", "17", {}}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk::test
