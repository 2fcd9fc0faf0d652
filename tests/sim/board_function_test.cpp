// The simulated PCI function on its own: bus memory, aperture, DMA engine,
// interrupt logic and fault switches, driven by hand as a driver would.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "hw/board_function.h"
#include "case_name.h"

namespace tk::test {
namespace {

namespace hw = sim::hw;

// Host memory as plain buffers at made-up physical addresses.
class FakeHost final : public kernel::HostMemoryPort {
 public:
  // Hands out addresses 1 MiB apart and keeps only the pointer: a buffer must stay alive and
  // unresized while the engine may use it, and be no longer than 1 MiB or its run would overlap
  // the next.
  std::uint64_t Add(std::uint8_t* buffer, std::size_t length) {
    const std::uint64_t physical = next_;
    next_ += 0x100000;
    runs_[physical] = {buffer, length};
    return physical;
  }
  bool ReadHost(std::uint64_t physical, void* destination, std::size_t length) override {
    std::uint8_t* at = Find(physical, length);
    if (at != nullptr) std::memcpy(destination, at, length);
    return at != nullptr;
  }
  bool WriteHost(std::uint64_t physical, const void* source, std::size_t length) override {
    std::uint8_t* at = Find(physical, length);
    if (at != nullptr) std::memcpy(at, source, length);
    return at != nullptr;
  }

 private:
  std::uint8_t* Find(std::uint64_t physical, std::size_t length) {
    // The whole range must lie inside one run. For a run of 0x1000 bytes, a length of 0x1004 from
    // its start finds nothing, so the caller copies nothing and returns false.
    for (auto& [start, run] : runs_)
      if (physical >= start && physical + length <= start + run.second) return run.first + (physical - start);
    return nullptr;
  }
  // Starts at 8 GiB, above what 32 bits hold, so a transfer works only if the engine uses the high
  // address word of the descriptor too.
  std::uint64_t next_ = 0x200000000ULL;
  std::map<std::uint64_t, std::pair<std::uint8_t*, std::size_t>> runs_;
};

// Counts each call that asserts the line as well as keeping its level. The count never falls, so a
// waiter also sees a raise that came before it began to wait. The mutex is needed because the
// engine may signal while the test thread waits or reads.
class FakeLine final : public kernel::InterruptLine {
 public:
  void SetLevel(bool asserted) override {
    std::lock_guard<std::mutex> guard(lock_);
    asserted_ = asserted;
    if (asserted) raised_++;
    changed_.notify_all();
  }
  bool WaitRaised(int count) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return raised_ >= count; });
  }
  bool Asserted() {
    std::lock_guard<std::mutex> guard(lock_);
    return asserted_;
  }
  int Raised() {
    std::lock_guard<std::mutex> guard(lock_);
    return raised_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool asserted_ = false;
  int raised_ = 0;
};

class Board : public ::testing::Test {
 protected:
  void SetUp() override { board_.Connect(&line_, &host_); }
  // line_ and host_ are declared after board_ and so are destroyed before it; the board has to let
  // go of them here, while they still exist.
  void TearDown() override { board_.Connect(nullptr, nullptr); }

  void Reg(std::uint32_t offset, std::uint32_t value) { board_.WriteRegion32(hw::kRegisterRegion, offset, value); }
  std::uint32_t Reg(std::uint32_t offset) { return board_.ReadRegion32(hw::kRegisterRegion, offset); }
  // Fills one slot of the table, the host address split into low and high words: 0x200000000
  // becomes 0 and 2. The last word holds the address of the following slot, so descriptors to be
  // chained must take consecutive indexes.
  void Descriptor(unsigned index, std::uint32_t boardAddress, std::uint64_t host, std::uint32_t control) {
    const std::uint32_t at = hw::kDescriptorTable + hw::kDescriptorSize * index;
    const std::uint32_t words[8] = {boardAddress, 0, static_cast<std::uint32_t>(host),
                                    static_cast<std::uint32_t>(host >> 32), 0, control, 0,
                                    at + hw::kDescriptorSize};
    for (unsigned w = 0; w < 8; ++w) Reg(at + 4 * w, words[w]);
  }
  std::uint32_t Completion(unsigned index) {
    return Reg(hw::kDescriptorTable + hw::kDescriptorSize * index + 4 * hw::kWordCompletion);
  }
  // Runs a piece and waits for its interrupt; returns status register 0.
  std::uint32_t Run(std::uint32_t command) {
    // Taken before the piece starts; read afterwards, it could already include the interrupt and
    // the wait would run out.
    const int before = line_.Raised();
    Reg(hw::kDmaSetup, 0x101);
    Reg(hw::kDmaDescriptorAddress, hw::kDescriptorTable);
    // This write starts the piece, so the descriptor address has to be set before it.
    Reg(hw::kDmaControl, command);
    EXPECT_TRUE(line_.WaitRaised(before + 1));
    return Reg(hw::kDmaStatus[0]);
  }
  void Acknowledge() {
    Reg(hw::kInterruptAcknowledge, hw::kAcknowledgeRequest);
    // Reads and writes back to clear the pending bit alone, leaving the other bits of the control
    // word as they were.
    Reg(hw::kInterruptControl, Reg(hw::kInterruptControl) & ~hw::kInterruptPending);
    Reg(hw::kInterruptFlag, 0);
  }
  std::uint8_t ConfigStatus() {
    std::uint8_t status = 0;
    EXPECT_EQ(board_.ReadConfig(&status, hw::kConfigStatusLow, 1), 1u);
    return status;
  }

  hw::BoardFunction board_;
  FakeHost host_;
  FakeLine line_;
};

TEST_F(Board, BusMemoryReadsZeroUntilWrittenAndStopsAtFourGiB) {
  hw::BusMemory& memory = board_.Memory();
  EXPECT_EQ(memory.Read32(0), 0u);
  EXPECT_EQ(memory.Read32(0xFFFFFFFC), 0u);
  memory.Write32(0x80000010, 0xDEADBEEF);
  EXPECT_EQ(memory.Read32(0x80000010), 0xDEADBEEFu);
  // These 4 bytes end exactly at 4 GiB and are allowed; 8 bytes from the same address would pass
  // the end, and the answer is null rather than a shortened span.
  EXPECT_NE(memory.Span(0xFFFFFFFC, 4), nullptr);
  EXPECT_EQ(memory.Span(0xFFFFFFFC, 8), nullptr);
  EXPECT_EQ(memory.Span(0x100000000ULL, 1), nullptr);

  hw::BoardFunction sharing(board_.SharedMemory());
  EXPECT_EQ(sharing.Memory().Read32(0x80000010), 0xDEADBEEFu) << "one bus memory for the whole board";
}

TEST_F(Board, TheApertureShowsBusMemoryFromItsBase) {
  board_.Memory().Write32(0x60060048, 0x11223344);
  Reg(hw::kApertureBase, 0x60000000);
  EXPECT_EQ(board_.ReadRegion32(hw::kApertureRegion, 0x60048), 0x11223344u);
  // The highest base used here: 0xFC000000 + 0x3FFFFFC = 0xFFFFFFFC, the last word of the bus.
  Reg(hw::kApertureBase, 0xFC000000);
  board_.WriteRegion32(hw::kApertureRegion, 0x3FFFFFC, 0x55667788);
  EXPECT_EQ(board_.Memory().Read32(0xFFFFFFFC), 0x55667788u);
}

TEST_F(Board, AccessesOutsideARegionAreIgnoredAndCounted) {
  EXPECT_EQ(board_.ReadRegion32(hw::kRegisterRegion, 0x100000), 0xFFFFFFFFu);
  // Offset 2 lies within the aperture but is not on a word boundary, which is enough to have the
  // write dropped and counted.
  board_.WriteRegion32(hw::kApertureRegion, 2, 1);
  EXPECT_EQ(board_.ReadRegion32(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(board_.GuestErrors(), 3u);
}

TEST_F(Board, AChainMovesEachDescriptorAndSignalsOnce) {
  std::vector<std::uint8_t> first(0x1800, 0xA1), second(0x800, 0xB2);
  // The two pieces join on the board: 0x100000 + 0x1800 = 0x101800, where the second begins, and
  // its 0x800 bytes end at 0x102000. The word at 0x101FFC is therefore the last one moved.
  Descriptor(0, 0x00100000, host_.Add(first.data(), first.size()), 0x1800 | hw::kControlChain);
  Descriptor(1, 0x00101800, host_.Add(second.data(), second.size()), 0x800 | hw::kControlLast);
  EXPECT_EQ(Run(hw::kDmaRunToBoard), 0u);
  EXPECT_EQ(board_.Memory().Read32(0x00100000), 0xA1A1A1A1u);
  EXPECT_EQ(board_.Memory().Read32(0x00101FFC), 0xB2B2B2B2u);
  EXPECT_EQ(Completion(1) & 0xFFFFFF, hw::kCompletionDone);
  EXPECT_EQ(Reg(hw::kInterruptFlag), 1u);
  EXPECT_TRUE(Reg(hw::kInterruptControl) & hw::kInterruptPending);
  EXPECT_EQ(ConfigStatus() & hw::kConfigInterruptStatus, hw::kConfigInterruptStatus);
  EXPECT_TRUE(line_.Asserted());

  Reg(hw::kInterruptAcknowledge, hw::kAcknowledgeRequest);
  EXPECT_TRUE(Reg(hw::kInterruptAcknowledge) & hw::kAcknowledgeDone);
  Reg(hw::kInterruptControl, Reg(hw::kInterruptControl) & ~hw::kInterruptPending);
  // Clearing the pending bit is what lowers the line; the interrupt flag has not been reset at
  // this point.
  EXPECT_FALSE(line_.Asserted());
  EXPECT_EQ(ConfigStatus() & hw::kConfigInterruptStatus, 0);

  // And back to the host.
  std::vector<std::uint8_t> back(0x2000, 0);
  Descriptor(0, 0x00100000, host_.Add(back.data(), back.size()), 0x2000 | hw::kControlLast);
  EXPECT_EQ(Run(hw::kDmaRunToHost), 0u);
  EXPECT_EQ(back[0], 0xA1);
  EXPECT_EQ(back[0x1FFF], 0xB2);
  // A piece is one start of the engine, not one descriptor: the chain of two counts once, the way
  // back once.
  EXPECT_EQ(board_.Engine().PiecesRun(), 2u);
}

struct ChainFault {
  const char* what;
  std::uint32_t control;
  bool hostMapped;
  std::uint32_t boardAddress;
  std::uint32_t status;
};

class BrokenChain : public Board, public ::testing::WithParamInterface<ChainFault> {};

TEST_P(BrokenChain, EndsThePieceWithAnErrorStatus) {
  const ChainFault& c = GetParam();
  std::vector<std::uint8_t> buffer(0x1000, 0x77);
  // The unmapped address lies below the 8 GiB where FakeHost starts handing out addresses, so no
  // run can contain it.
  const std::uint64_t host = c.hostMapped ? host_.Add(buffer.data(), buffer.size()) : 0x12345000;
  Descriptor(0, c.boardAddress, host, c.control);
  EXPECT_EQ(Run(hw::kDmaRunToBoard), c.status) << c.what;
  EXPECT_EQ(Completion(0) & 0xFFFFFF, hw::kCompletionFailed) << c.what;
}

// The two length cases miss by 4 bytes each: 0x1004 bytes against a host run of 0x1000, and
// 0xFFFFF004 + 0x1000 = 0x100000004 against the 4 GiB end of the bus.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenChain,
    ::testing::Values(ChainFault{"unmapped host address", 0x1000 | hw::kControlLast, false, 0x100000, hw::kStatusBusError},
                      ChainFault{"beyond the host run", 0x1004 | hw::kControlLast, true, 0x100000, hw::kStatusBusError},
                      ChainFault{"beyond 4 GiB on the board", 0x1000 | hw::kControlLast, true, 0xFFFFF000 + 4,
                                 hw::kStatusBusError},
                      ChainFault{"neither chained nor last", 0x1000, true, 0x100000, hw::kStatusChainError}),
    ByWhat());

TEST_F(Board, AZeroCountMovesNothing) {
  std::vector<std::uint8_t> buffer(0x1000, 0x42);
  Descriptor(0, 0x00300000, host_.Add(buffer.data(), buffer.size()), 0 | hw::kControlLast);
  // A piece without bytes still has to finish with status 0 and raise its interrupt, or Run would
  // fail on its wait.
  EXPECT_EQ(Run(hw::kDmaRunToBoard), 0u);
  EXPECT_EQ(board_.Memory().Read32(0x00300000), 0u);
}

TEST_F(Board, FaultSwitchesShowTheirFaults) {
  std::vector<std::uint8_t> buffer(0x1000, 0x42);
  Descriptor(0, 0x00300000, host_.Add(buffer.data(), buffer.size()), 0x1000 | hw::kControlLast);

  // Pieces are counted from 1 over the life of the board: the first run passes, the second fails,
  // and the third, further down, passes again.
  board_.Faults().engineErrorOnPiece = 2;
  EXPECT_EQ(Run(hw::kDmaRunToBoard), 0u);
  Acknowledge();
  EXPECT_EQ(Run(hw::kDmaRunToBoard), hw::kStatusInjectedError);
  Acknowledge();

  board_.Faults().acknowledgeNeverSet = true;
  board_.Faults().interruptFlagNeverSet = true;
  // The line is still raised with both switches on, as Run depends on it; only the flag and the
  // acknowledge bit stay away.
  EXPECT_EQ(Run(hw::kDmaRunToBoard), 0u);
  EXPECT_EQ(Reg(hw::kInterruptFlag), 0u);
  Reg(hw::kInterruptAcknowledge, hw::kAcknowledgeRequest);
  EXPECT_EQ(Reg(hw::kInterruptAcknowledge) & hw::kAcknowledgeDone, 0u);
  Acknowledge();
  EXPECT_FALSE(line_.Asserted());

  board_.Faults().engineNeverSignals = true;
  const int raised = line_.Raised();
  // Started by hand because Run would wait for an interrupt that is not coming. The setup and
  // descriptor address written by the earlier runs still stand.
  Reg(hw::kDmaControl, hw::kDmaRunToBoard);
  ASSERT_TRUE([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Three pieces went through Run in this test, so this one is the fourth; its count is the only
    // sign of its end.
    while (board_.Engine().PiecesRun() < 4)
      if (std::chrono::steady_clock::now() > end) return false;
    return true;
  }());
  board_.Connect(nullptr, nullptr);  // waits for the piece's bytes to have moved
  EXPECT_EQ(line_.Raised(), raised);
}

}  // namespace
}  // namespace tk::test
