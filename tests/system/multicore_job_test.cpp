// The multi-core example as a job of nine cores on one real board host: one
// resetting run that clears the shared region, as a launcher does, then the
// four clusters' ARM cores, VX core 0 of each cluster and the central core,
// each started by a tk40912run -i of its own. The histogram the job writes
// is compared with one counted here from the same file.
#include <elf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board_host_process.h"
#include "case_name.h"
#include "tk40912/board_map.h"

namespace tk::test {
namespace {

using namespace std::chrono_literals;

#if TK_HAVE_ARM_EXAMPLES

const std::string kJobDir = std::string(TK_EXAMPLES_DIR) + "/multicore/";

// The value of the symbol `name` in an ELF32 file, read with the format's
// own records.
std::optional<std::uint32_t> SymbolValue(const std::string& path, const std::string& name) {
  const std::string file = ReadFile(path);
  Elf32_Ehdr header;
  if (file.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, file.data(), sizeof header);
  auto section = [&](std::size_t index) {
    Elf32_Shdr s{};
    const std::size_t at = header.e_shoff + index * sizeof s;
    if (at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf32_Shdr symtab = section(i);
    if (symtab.sh_type != SHT_SYMTAB) continue;
    const Elf32_Shdr strtab = section(symtab.sh_link);
    for (std::size_t at = symtab.sh_offset; at + sizeof(Elf32_Sym) <= symtab.sh_offset + symtab.sh_size;
         at += sizeof(Elf32_Sym)) {
      Elf32_Sym symbol;
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      const std::size_t text = strtab.sh_offset + symbol.st_name;
      if (text < file.size() && file.compare(text, name.size() + 1, name.c_str(), name.size() + 1) == 0) {
        return symbol.st_value;
      }
    }
  }
  return std::nullopt;
}

// The shared data is one place for every program of the job: the ARM
// programs name it by byte address, the VX program by word address.
TEST(MulticoreJob, SharedDataLiesAtOneAddressInEveryProgram) {
  const std::optional<std::uint32_t> central = SymbolValue(kJobDir + "central.abs", "job");
  const std::optional<std::uint32_t> worker = SymbolValue(kJobDir + "worker.abs", "job");
  const std::optional<std::uint32_t> vx = SymbolValue(kJobDir + "vx.abs", "job");
  ASSERT_TRUE(central && worker && vx);
  EXPECT_EQ(*central, TK_SHARED_REGION);
  EXPECT_EQ(*worker, TK_SHARED_REGION);
  EXPECT_EQ(*vx * 4, TK_SHARED_REGION);
}

// The histogram as central.c writes it, counted here.
std::string Histogram(const std::string& bytes) {
  std::array<unsigned long, 256> counts{};
  for (unsigned char byte : bytes) ++counts[byte];
  std::string text = "bytes " + std::to_string(bytes.size()) + "\n";
  for (unsigned value = 0; value < 256; ++value) {
    if (counts[value] == 0) continue;
    char line[32];
    std::snprintf(line, sizeof line, "0x%02X %lu\n", value, counts[value]);
    text += line;
  }
  return text;
}

struct JobCase {
  const char* what;
  std::optional<std::size_t> input_bytes;  // none: no input file
};

class MulticoreJobs : public ::testing::TestWithParam<JobCase> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({}, error)) << error;
  }
  BoardHostProcess host_;
  TempDir work_;
};

// The result a run's last line reports, or nullopt.
std::optional<unsigned long> ReportedResult(const std::string& out) {
  const std::size_t at = out.rfind(" return ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoul(out.substr(at + 8));
}

TEST_P(MulticoreJobs, CountTheBytesOfTheInputTogether) {
  const JobCase& c = GetParam();
  std::string input;
  if (c.input_bytes) {
    std::mt19937 random(20240611u);
    input.resize(*c.input_bytes);
    for (char& byte : input) byte = static_cast<char>(random() % 200);  // some values never occur
    WriteFile(work_.File("input.bin"), input);
  }
  // The reset, and the shared region cleared through the central core's
  // access, as a launcher does before it loads a job.
  WriteFile(work_.File("zeros.bin"), std::string(TK_SHARED_REGION_LENGTH, '\0'));
  char region[16];
  std::snprintf(region, sizeof region, "0x%X", TK_SHARED_REGION);
  const ChildResult reset = host_.Run(
      kRun, {kJobDir + "central.abs", "-r", "-q", "--send_file_name=zeros.bin", std::string("--send_addr=") + region},
      30s, work_.path());
  ASSERT_EQ(reset.exit_code, 0) << reset.out << reset.err;

  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-i", "-t60000"});  // before the program's own arguments
    return host_.Run(kRun, args, 120s, work_.path());
  };
  std::vector<std::future<ChildResult>> workers;
  for (const char* cluster : {"0", "1", "2", "3"}) {
    workers.push_back(std::async(std::launch::async, run, std::vector<std::string>{kJobDir + "worker.abs",
                                                                                   std::string("-c") + cluster}));
    workers.push_back(std::async(std::launch::async, run, std::vector<std::string>{
                                                              kJobDir + "vx.abs", std::string("-c") + cluster, "-n0"}));
  }
  const ChildResult central =
      run({kJobDir + "central.abs", "--", c.input_bytes ? "input.bin" : "missing.bin", "histogram.txt"});

  unsigned long arm_counted = 0;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const ChildResult worker = workers[i].get();
    ASSERT_EQ(worker.exit_code, 0) << worker.out << worker.err << host_.ErrorOutput();
    const std::optional<unsigned long> result = ReportedResult(worker.out);
    ASSERT_TRUE(result) << worker.out;
    if (i % 2 == 0) arm_counted += *result;  // the ARM workers return what they counted
  }
  ASSERT_EQ(central.exit_code, 0) << central.out << central.err;
  // Workers 0..3, the ARM cores, count the first half of the bytes.
  EXPECT_EQ(arm_counted, c.input_bytes.value_or(0) * 4 / 8);
  if (c.input_bytes) {
    EXPECT_EQ(ReportedResult(central.out), 0u) << central.out;
    EXPECT_EQ(ReadFile(work_.File("histogram.txt")), Histogram(input));
  } else {
    EXPECT_EQ(ReportedResult(central.out), 1u) << central.out;
    EXPECT_NE(central.out.find("missing.bin: No such file or directory\n"), std::string::npos) << central.out;
  }
}

// The same job through tk40912launch, on a board whose shared region an
// earlier job left full of its words: the launcher's reset clears it, so the
// histogram is the input's alone.
TEST_F(MulticoreJobs, RunThroughTheLauncherAsOneCommand) {
  std::mt19937 random(7u);
  std::string input(100003, '\0');
  for (char& byte : input) byte = static_cast<char>(random());
  WriteFile(work_.File("input.bin"), input);
  WriteFile(work_.File("junk.bin"), std::string(TK_SHARED_REGION_LENGTH, '\x5A'));
  char region[16];
  std::snprintf(region, sizeof region, "0x%X", TK_SHARED_REGION);
  const ChildResult dirty = host_.Run(
      kRun, {kJobDir + "central.abs", "-r", "-q", "--send_file_name=junk.bin", std::string("--send_addr=") + region},
      30s, work_.path());
  ASSERT_EQ(dirty.exit_code, 0) << dirty.out << dirty.err;
  const ChildResult job = host_.Run(TK_LAUNCH_PATH,
                                    {"-t120000", "-1.-1=" + kJobDir + "central.abs", "0-3.-1=" + kJobDir + "worker.abs",
                                     "0-3.0=" + kJobDir + "vx.abs", "--", "input.bin", "histogram.txt"},
                                    180s, work_.path());
  ASSERT_EQ(job.exit_code, 0) << job.out << job.err << host_.ErrorOutput();
  EXPECT_EQ(ReadFile(work_.File("histogram.txt")), Histogram(input));
  EXPECT_NE(job.out.find("-1.-1 " + kJobDir + "central.abs: finished, result 0 = 0x0\n"), std::string::npos)
      << job.out;
}

// The barrier round after round among five ARM cores: no core passes a
// round before every member has come, and none falls a round behind.
TEST(MulticoreBarrier, KeepsFiveCoresInStepForEveryRound) {
  BoardHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({}, error)) << error;
  const std::string programs = std::string(TK_MISBEHAVE_DIR) + "/";
  auto run = [&](std::vector<std::string> args) { return host.Run(kRun, args, 120s); };
  std::vector<std::future<ChildResult>> runs;
  for (const char* cluster : {"0", "1", "2", "3"}) {
    runs.push_back(std::async(std::launch::async, run,
                              std::vector<std::string>{programs + "barrier_rounds-cluster.abs", "-i", "-t60000",
                                                       std::string("-c") + cluster}));
  }
  runs.push_back(std::async(std::launch::async, run,
                            std::vector<std::string>{programs + "barrier_rounds-central.abs", "-i", "-t60000"}));
  for (auto& pending : runs) {
    const ChildResult result = pending.get();
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err << host.ErrorOutput();
    EXPECT_EQ(ReportedResult(result.out), 0u) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MulticoreJobs,
    ::testing::Values(JobCase{"a file of 150001 bytes", 150001}, JobCase{"fewer bytes than workers", 3},
                      JobCase{"an empty file", 0}, JobCase{"no input file: every worker is let go", std::nullopt}),
    ByWhat());

#endif

}  // namespace
}  // namespace tk::test
