// Runs the ARM examples on a bare ARM engine laid out as a core of the board
// sees its memory: the image loaded as the loader does (file bytes only,
// whole words, over memory full of junk), the start stub at 0 for a cluster's
// core, the core's identity in MPIDR, VFP enabled. Each run is bounded by an
// instruction count.
#include <elf.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "program_image.h"

namespace tk::board_test {
namespace {

constexpr std::uint32_t kCentralSpace = 0x60000000;
constexpr std::uint32_t kCentralLocal = 0x80000;    // central local memory (exchange blocks at 0x60000)
constexpr std::uint32_t kClusterLocal = 0x40000;    // a cluster ARM core's local memory
constexpr std::uint32_t kSharedLength = 0x1000000;  // remote-call sections and heap
constexpr std::uint8_t kJunk = 0xA5;
constexpr std::uint64_t kBudget = 20'000'000;       // instructions per run
constexpr std::uint32_t kStatusFinished = 2;

std::uint32_t ExchangeBlock(int cluster) {
  return cluster < 0 ? 0x60060000u : 0x60060080u + 640u * static_cast<std::uint32_t>(cluster);
}

// One ARM core of the board, alone on a fresh engine.
class BareCore {
 public:
  explicit BareCore(int cluster) : cluster_(cluster) {
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_) != UC_ERR_OK) throw std::runtime_error("uc_open failed");
    central_.assign(kCentralLocal, kJunk);
    shared_.assign(kSharedLength, kJunk);
    // Central space low memory: the exchange blocks, reached by every core.
    Map(kCentralSpace, central_);
    if (cluster_ < 0) {
      Map(0, central_);  // the central core's local memory is the same memory
      Map(0x100000, shared_);
    } else {
      local_.assign(kClusterLocal, kJunk);
      Map(0, local_);
      Map(0x1000000, shared_);
    }
    std::memset(Exchange(), 0, 128);

    // Identity: Aff1 = cluster + 1, Aff0 = 0 for an ARM core, through VMPIDR.
    WriteCp(0, 0, 4, 5, 0x80000000u | (static_cast<std::uint32_t>(cluster_ + 1) << 8));
    WriteCp(1, 0, 0, 2, 0x00F00000u);  // CPACR: full access to cp10 and cp11
    std::uint32_t fpexc = 0x40000000u;
    uc_reg_write(uc_, UC_ARM_REG_FPEXC, &fpexc);
  }
  ~BareCore() { uc_close(uc_); }
  BareCore(const BareCore&) = delete;
  BareCore& operator=(const BareCore&) = delete;

  // Loads the image as the loader does, marks the block started and sets
  // the core's first pc.
  void Load(const ProgramImage& image) {
    for (const auto& s : image.segments) {
      if (s.type != PT_LOAD || s.memsz == 0 || s.filesz == 0) continue;
      ASSERT_EQ(uc_mem_write(uc_, s.paddr, image.bytes.data() + s.offset, s.filesz & ~3u), UC_ERR_OK);
    }
    Word(0x00) = 1;  // status: the host wrote 1 before the start
    const std::uint32_t entry = image.entry & ~3u;
    if (cluster_ >= 0) {
      const std::uint32_t stub[3] = {0xE59F0000u, 0xE12FFF30u, entry};
      ASSERT_EQ(uc_mem_write(uc_, 0, stub, sizeof stub), UC_ERR_OK);
      pc_ = 0;
    } else {
      pc_ = entry;
    }
  }

  // Runs up to `budget` instructions from where the core stopped.
  uc_err Run(std::uint64_t budget) {
    const uc_err err = uc_emu_start(uc_, pc_, 0xFFFFFFFFull, 0, budget);
    std::uint32_t pc = 0, cpsr = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
    pc_ = (cpsr & 0x20u) != 0 ? (pc | 1u) : pc;  // resume in the state it stopped in
    return err;
  }

  bool Finished() { return (Word(0x00) & kStatusFinished) != 0; }

  // Runs in slices until the program has finished; false if the budget ran out.
  bool RunToFinish(std::uint64_t budget = kBudget) {
    constexpr std::uint64_t kSlice = 100'000;
    for (std::uint64_t spent = 0; spent < budget && !Finished(); spent += kSlice) {
      if (Run(kSlice) != UC_ERR_OK && !Finished()) return false;
    }
    return Finished();
  }

  std::uint32_t Pc() const { return pc_ & ~1u; }
  std::uint32_t ReadWord(std::uint32_t address) {
    std::uint32_t value = 0;
    uc_mem_read(uc_, address, &value, sizeof value);
    return value;
  }
  // A word of this core's exchange block.
  std::uint32_t& Word(std::uint32_t offset) { return *reinterpret_cast<std::uint32_t*>(Exchange() + offset); }

 private:
  void Map(std::uint32_t address, std::vector<std::uint8_t>& memory) {
    if (uc_mem_map_ptr(uc_, address, memory.size(), UC_PROT_ALL, memory.data()) != UC_ERR_OK) {
      throw std::runtime_error("uc_mem_map_ptr failed");
    }
  }
  void WriteCp(std::uint32_t crn, std::uint32_t crm, std::uint32_t opc1, std::uint32_t opc2, std::uint64_t value) {
    uc_arm_cp_reg reg{};
    reg.cp = 15;
    reg.crn = crn;
    reg.crm = crm;
    reg.opc1 = opc1;
    reg.opc2 = opc2;
    reg.val = value;
    if (uc_reg_write(uc_, UC_ARM_REG_CP_REG, &reg) != UC_ERR_OK) throw std::runtime_error("CP15 write failed");
  }
  std::uint8_t* Exchange() { return central_.data() + (ExchangeBlock(cluster_) - kCentralSpace); }

  int cluster_;
  uc_engine* uc_ = nullptr;
  std::vector<std::uint8_t> central_, local_, shared_;
  std::uint32_t pc_ = 0;
};

struct FinishCase {
  const char* what;
  const char* example;
  int cluster;  // -1: the central core
  std::uint32_t result;
};

class FinishingExample : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishingExample, StoresItsResultAndThenTheFinishedBit) {
  const FinishCase& c = GetParam();
  const ProgramImage image = ReadProgram(ExamplePath(c.example, c.cluster < 0 ? "central" : "cluster"));
  BareCore core(c.cluster);
  ASSERT_NO_FATAL_FAILURE(core.Load(image));
  ASSERT_TRUE(core.RunToFinish()) << "stopped at pc 0x" << std::hex << core.Pc();
  EXPECT_EQ(core.Word(0x00), 1u | kStatusFinished);
  EXPECT_EQ(core.Word(0x04), c.result);
  // The core stays parked at a wfi after finishing: pc at it or just past it.
  core.Run(1000);
  EXPECT_EQ(core.Word(0x04), c.result);
  constexpr std::uint32_t kWfi = 0xE320F003u;
  EXPECT_TRUE(core.ReadWord(core.Pc()) == kWfi || core.ReadWord(core.Pc() - 4) == kWfi)
      << std::hex << "pc 0x" << core.Pc();
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FinishingExample,
    ::testing::Values(FinishCase{"return7 central", "return7", -1, 7},
                      FinishCase{"return7 cluster 0", "return7", 0, 7},
                      FinishCase{"return7 cluster 3", "return7", 3, 7},
                      FinishCase{"allones central", "allones", -1, 0xFFFFFFFFu},
                      FinishCase{"allones cluster 1", "allones", 1, 0xFFFFFFFFu},
                      FinishCase{"cluster_id central", "cluster_id", -1, 5},
                      FinishCase{"cluster_id cluster 0", "cluster_id", 0, 105},
                      FinishCase{"cluster_id cluster 2", "cluster_id", 2, 305},
                      FinishCase{"printf without a console central", "hello", -1, 0},
                      FinishCase{"printf without a console cluster 1", "hello", 1, 0}),
    tk::test::ByWhat());

TEST(BareCoreRun, ForeverNeverSetsTheFinishedBit) {
  for (int cluster : {-1, 2}) {
    BareCore core(cluster);
    ASSERT_NO_FATAL_FAILURE(core.Load(ReadProgram(ExamplePath("forever", cluster < 0 ? "central" : "cluster"))));
    EXPECT_EQ(core.Run(kBudget / 4), UC_ERR_OK);
    EXPECT_EQ(core.Word(0x00), 1u) << "cluster " << cluster;
  }
}

TEST(BareCoreRun, FaultStopsAtTheUndefinedInstruction) {
  for (int cluster : {-1, 1}) {
    BareCore core(cluster);
    ASSERT_NO_FATAL_FAILURE(core.Load(ReadProgram(ExamplePath("fault", cluster < 0 ? "central" : "cluster"))));
    EXPECT_NE(core.Run(kBudget), UC_ERR_OK);
    EXPECT_EQ(core.ReadWord(core.Pc()), 0xE7F000F0u) << std::hex << "pc 0x" << core.Pc();
    EXPECT_EQ(core.Word(0x00), 1u);
  }
}

// The host's side of the barrier, played between slices of the core's run.
TEST(BareCoreRun, SyncMeetsTheHostAndReturnsTheHostsWord) {
  for (int cluster : {-1, 3}) {
    SCOPED_TRACE(testing::Message() << "cluster " << cluster);
    BareCore core(cluster);
    ASSERT_NO_FATAL_FAILURE(core.Load(ReadProgram(ExamplePath("sync", cluster < 0 ? "central" : "cluster"))));
    // The core arrives first and waits.
    for (int slice = 0; slice < 100 && core.Word(0x20) != 1; ++slice) core.Run(100'000);
    ASSERT_EQ(core.Word(0x20), 1u);
    EXPECT_EQ(core.Word(0x24), 0x5EEDu);
    EXPECT_EQ(core.Word(0x28), 0u);
    EXPECT_EQ(core.Word(0x2C), 0u);
    core.Run(100'000);
    EXPECT_FALSE(core.Finished()) << "finished without the host's words";

    // The host offers its words, then takes the board's and lowers its flag.
    core.Word(0x34) = 0x1234;
    core.Word(0x38) = 7;
    core.Word(0x3C) = 8;
    core.Word(0x30) = 1;
    for (int slice = 0; slice < 100 && core.Word(0x30) != 0; ++slice) core.Run(100'000);
    EXPECT_EQ(core.Word(0x30), 0u) << "the board did not take the host's words";
    core.Run(100'000);
    EXPECT_FALSE(core.Finished()) << "left the barrier before the host took the board's words";
    core.Word(0x20) = 0;

    ASSERT_TRUE(core.RunToFinish());
    EXPECT_EQ(core.Word(0x04), 0x1234u);
  }
}

}  // namespace
}  // namespace tk::board_test
