// Reads and writes by DMA: descriptor chains, pieces, interrupts, errors,
// ordering, and data moved both ways at many sizes and buffer offsets.
#include <algorithm>
#include <cstring>

#include "hw/board_registers.h"
#include "rig.h"
#include "case_name.h"

namespace tk::test {
namespace {

namespace hw = sim::hw;

// A buffer whose first byte lies at a given offset within a page.
class PageBuffer {
 public:
  // Rounds the storage address up to a page and then adds the offset: storage at page offset 0x10
  // skips 0xFF0 bytes, then pageOffset more. The skip is at most 4095 bytes, so the two spare
  // pages keep the whole buffer inside the storage.
  PageBuffer(size_t size, size_t pageOffset) : storage_(size + pageOffset + 2 * 4096) {
    auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    data_ = storage_.data() + ((4096 - address % 4096) % 4096) + pageOffset;
    size_ = size;
  }
  std::uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  // Fills the buffer with a repeatable xorshift sequence, keeping the low byte of each state. Zero
  // would reproduce itself for ever, so the seed's lowest bit is set; seeds 6 and 7 therefore give
  // the same data.
  void Fill(std::uint32_t seed) {
    std::uint32_t x = seed | 1;
    for (size_t i = 0; i < size_; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      data_[i] = static_cast<std::uint8_t>(x);
    }
  }

 private:
  std::vector<std::uint8_t> storage_;
  // Points into the heap block of storage_. Moving the object moves that block along and keeps the
  // pointer good, which a growing vector of buffers relies on; a copy would still point into the
  // source's storage.
  std::uint8_t* data_;
  size_t size_;
};

// Keeps the register writes in their logged order and drops reads and aperture accesses, so that
// an exact comparison does not depend on how often a register is read.
std::vector<hw::RegionAccess> RegisterWrites(const std::vector<hw::RegionAccess>& log) {
  std::vector<hw::RegionAccess> writes;
  for (const auto& access : log)
    if (access.write && access.region == hw::kRegisterRegion) writes.push_back(access);
  return writes;
}

// Reads one word of a descriptor back from the board's register region. Descriptors are 0x20 bytes
// apart from 0x68000, so word 7 of descriptor 1 is at 0x6803C. The tests use words 0 and 1 for the
// board address, 2 and 3 for the host address, 5 for length and flags, 6 for completion and 7 for
// the link.
std::uint32_t DescriptorWord(BoardFunction& board, unsigned index, unsigned word) {
  return board.Registers().Peek(hw::kDescriptorTable + hw::kDescriptorSize * index + 4 * word);
}

using Transfer = DriverRig;

TEST_F(Transfer, AFourByteReadIsOneDescriptorAndThreeRegisterWritesInOrder) {
  const int slot = PlugAndStart();
  auto file = Open(0);
  Board(slot).Memory().Write32(0x00100000, 0x12345678);
  Board(slot).Log().Enable(true);
  std::uint32_t word = 0;
  ULONG_PTR bytes = 0;
  ASSERT_EQ(file->Read(0x00100000, &word, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(word, 0x12345678u);

  const auto writes = RegisterWrites(Board(slot).Log().Take());
  // Must stop the test here, since the comparison below takes twelve elements from the start of
  // the vector.
  ASSERT_GE(writes.size(), 12u);
  // The host address differs from run to run, so the expected list takes it from the descriptor
  // itself.
  const std::uint32_t hostLow = DescriptorWord(Board(slot), 0, 2);
  const std::uint32_t hostHigh = DescriptorWord(Board(slot), 0, 3);
  // Word 5 is written twice: first as a chained descriptor, 0x20000004, then as the last one,
  // 0x01000004, with the length 4 in the low 24 bits. The three register writes come after the
  // descriptor is complete, and the one to 0xDE004 carries the table's start.
  const std::vector<hw::RegionAccess> expected = {
      {true, 0, 0x68000, 0x00100000}, {true, 0, 0x68004, 0},          {true, 0, 0x68008, hostLow},
      {true, 0, 0x6800C, hostHigh},   {true, 0, 0x68010, 0},          {true, 0, 0x68014, 0x20000004},
      {true, 0, 0x68018, 0},          {true, 0, 0x6801C, 0x68020},    {true, 0, 0x68014, 0x01000004},
      {true, 0, 0xDE0A4, 0x101},      {true, 0, 0xDE004, 0x68000},    {true, 0, 0xDE000, 3}};
  // Register writes that follow the first twelve are left out of the comparison.
  EXPECT_EQ(std::vector<hw::RegionAccess>(writes.begin(), writes.begin() + 12), expected);
  EXPECT_NE(hostHigh, 0u) << "host addresses of this machine lie above 4 GiB";
  EXPECT_EQ(DescriptorWord(Board(slot), 0, 5), 0x01000004u);
  EXPECT_EQ(Board(slot).Engine().PiecesRun(), 1u);
  EXPECT_EQ(machine_->Interrupts(slot).claimed, 1u);
}

TEST_F(Transfer, APieceOfThreePhysicalRunsChainsThreeDescriptors) {
  BoardConfig config;
  // Makes each page a physical run of its own, so that every page the buffer touches needs a
  // descriptor.
  config.scatterRunPages = 1;
  const int slot = PlugAndStart(config);
  auto file = Open(0);
  PageBuffer buffer(0x2000, 0x800);  // touches three pages
  buffer.Fill(7);
  ULONG_PTR bytes = 0;
  ASSERT_EQ(file->Write(0x00200000, buffer.data(), 0x2000, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 0x2000u);

  BoardFunction& board = Board(slot);
  // The buffer starts in the middle of a page, so 0x2000 bytes split into 0x800, 0x1000 and 0x800.
  // Just the third descriptor carries the 0x01 flag; the two before it carry 0x20.
  EXPECT_EQ(DescriptorWord(board, 0, 5), 0x20000800u);
  EXPECT_EQ(DescriptorWord(board, 1, 5), 0x20001000u);
  EXPECT_EQ(DescriptorWord(board, 2, 5), 0x01000800u);
  EXPECT_EQ(DescriptorWord(board, 0, 7), 0x68020u);
  EXPECT_EQ(DescriptorWord(board, 1, 7), 0x68040u);
  // The last descriptor's link is filled in too, with the address of the next slot; the flag in
  // word 5 is what marks the end.
  EXPECT_EQ(DescriptorWord(board, 2, 7), 0x68060u);
  EXPECT_EQ(DescriptorWord(board, 0, 0), 0x00200000u);
  // Each board address is the previous one plus the previous length: 0x00200000, then 0x800
  // further, then 0x1000 further.
  EXPECT_EQ(DescriptorWord(board, 1, 0), 0x00200800u);
  EXPECT_EQ(DescriptorWord(board, 2, 0), 0x00201800u);
  EXPECT_EQ(DescriptorWord(board, 0, 2) & 0xFFF, 0x800u);
  EXPECT_EQ(DescriptorWord(board, 1, 2) & 0xFFF, 0u);
  // The top byte is masked off, so the comparison covers the low 24 bits alone.
  EXPECT_EQ(DescriptorWord(board, 2, 6) & 0xFFFFFF, hw::kCompletionDone);
  EXPECT_EQ(std::memcmp(board.Memory().Span(0x00200000, 0x2000), buffer.data(), 0x2000), 0);
}

TEST_F(Transfer, AWriteBeyondTheMapRegistersRunsInPagedPieces) {
  BoardConfig config;
  // Four map registers cover four pages. Eleven pages therefore run as 4, 4 and 3, and because the
  // buffer starts 0x100 into its page the pieces hold 0x3F00, 0x4000 and 0x2300 bytes.
  config.mapRegisterLimit = 4;
  const int slot = PlugAndStart(config);
  auto file = Open(0);
  const ULONG length = 10 * 4096 + 0x200;  // at offset 0x100: eleven pages
  PageBuffer buffer(length, 0x100);
  buffer.Fill(11);
  Board(slot).Log().Enable(true);
  ULONG_PTR bytes = 0;
  ASSERT_EQ(file->Write(0x60100000, buffer.data(), length, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, length);
  EXPECT_EQ(Board(slot).Engine().PiecesRun(), 3u);

  // Descriptor 0 of each piece: its board address is the start plus the bytes
  // done, and every later piece starts on a page boundary of the buffer.
  std::vector<std::uint32_t> boardAddresses, hostOffsets;
  // Words 0 and 2 of descriptor 0 are written once per piece, so each vector gets one entry for
  // each piece, in the order the pieces ran.
  for (const auto& w : RegisterWrites(Board(slot).Log().Take())) {
    if (w.offset == 0x68000) boardAddresses.push_back(w.value);
    if (w.offset == 0x68008) hostOffsets.push_back(w.value & 0xFFF);
  }
  EXPECT_EQ(boardAddresses, (std::vector<std::uint32_t>{0x60100000, 0x60100000 + 0x4000 - 0x100,
                                                        0x60100000 + 0x8000 - 0x100}));
  EXPECT_EQ(hostOffsets, (std::vector<std::uint32_t>{0x100, 0, 0}));
  EXPECT_EQ(std::memcmp(Board(slot).Memory().Span(0x60100000, length), buffer.data(), length), 0);
}

TEST_F(Transfer, AnEngineErrorAfterTheFirstOfTwoPiecesEndsTheRequest) {
  BoardConfig config;
  // Three pages with two map registers make one piece of two pages and one of a single page.
  config.mapRegisterLimit = 2;
  const int slot = PlugAndStart(config);
  auto file = Open(0);
  Board(slot).Faults().engineErrorOnPiece = 1;
  PageBuffer buffer(3 * 4096, 0);
  buffer.Fill(3);
  ULONG_PTR bytes = 0;
  EXPECT_EQ(file->Write(0x00100000, buffer.data(), 3 * 4096, &bytes), STATUS_UNSUCCESSFUL);
  // The failed piece counts in full towards the bytes, although the request ends with an error;
  // the second piece is never started.
  EXPECT_EQ(bytes, 2u * 4096);
  EXPECT_EQ(Board(slot).Engine().PiecesRun(), 1u);

  // The next request runs normally.
  ASSERT_EQ(file->Write(0x00100000, buffer.data(), 3 * 4096, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 3u * 4096);
}

struct SilenceCase {
  const char* what;
  // A pointer to member, so that one test body can set and clear whichever switch the case names.
  std::atomic<bool> hw::FaultSwitches::*fault;
};

class UnansweredHandshake : public DriverRig, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(UnansweredHandshake, FailsThePieceInsteadOfWaitingForEver) {
  const int slot = PlugAndStart();
  auto file = Open(0);
  (Board(slot).Faults().*GetParam().fault) = true;
  std::uint32_t word = 0;
  ULONG_PTR bytes = 0;
  EXPECT_EQ(file->Read(0x00100000, &word, 4, &bytes), STATUS_IO_TIMEOUT) << GetParam().what;
  // As with an engine error, the bytes of the failed piece are counted.
  EXPECT_EQ(bytes, 4u);

  (Board(slot).Faults().*GetParam().fault) = false;
  // Written after the failed read, so the value can come from the second read alone.
  Board(slot).Memory().Write32(0x00100000, 0xA1B2C3D4);
  ASSERT_EQ(file->Read(0x00100000, &word, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(word, 0xA1B2C3D4u);
  // One claim for the failed piece and one for the good one; a line left raised could bring more.
  EXPECT_EQ(machine_->Interrupts(slot).claimed, 2u) << "the line was dropped after the failed piece";
}

INSTANTIATE_TEST_SUITE_P(Faults, UnansweredHandshake,
                         ::testing::Values(SilenceCase{"acknowledge never set", &hw::FaultSwitches::acknowledgeNeverSet},
                                           SilenceCase{"interrupt flag never set",
                                                       &hw::FaultSwitches::interruptFlagNeverSet}),
    ByWhat());

TEST_F(Transfer, AnInterruptWithNoTransferActiveIsNotClaimedAndTouchesNothing) {
  const int slot = PlugAndStart();
  Board(slot).Log().Enable(true);
  Board(slot).Interrupts().DriveLine(true);
  // The line stays raised while the test polls, so the service routine may be called more than
  // once before it drops.
  EXPECT_TRUE(Eventually([&] { return machine_->Interrupts(slot).unclaimed >= 1; }));
  Board(slot).Interrupts().DriveLine(false);
  EXPECT_EQ(machine_->Interrupts(slot).claimed, 0u);
  // The service routine has to decline from the driver's own state, without reading a board
  // register.
  EXPECT_EQ(Board(slot).Log().Take(), std::vector<hw::RegionAccess>{});
}

TEST_F(Transfer, RequestsIssuedAtOnceRunInArrivalOrder) {
  BoardConfig config;
  config.mapRegisterLimit = 16;  // several pieces each, so later requests wait in the queue
  const int slot = PlugAndStart(config);
  auto file = Open(0);
  constexpr int kRequests = 6;
  constexpr ULONG kLength = 256 * 1024;
  std::vector<PageBuffer> sources;
  for (int i = 0; i < kRequests; ++i) {
    sources.emplace_back(kLength, 0);
    std::memset(sources.back().data(), 0x10 + i, kLength);
  }
  // Sized up front because pending reads hold pointers to its elements, which a reallocation would
  // move.
  std::vector<std::uint32_t> seen(kRequests, 0);
  std::vector<std::unique_ptr<kernel::IoRequest>> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.push_back(file->StartWrite(0x00400000, sources[static_cast<size_t>(i)].data(), kLength));
    // Reads the last word of the block just written. In order, read 2 sees 0x12121212; run ahead
    // of its write it would see the previous fill, and run after the next write 0x13131313.
    requests.push_back(file->StartRead(0x00400000 + kLength - 4, &seen[static_cast<size_t>(i)], 4));
  }
  for (auto& request : requests) {
    ULONG_PTR bytes = 0;
    EXPECT_EQ(request->Wait(&bytes), STATUS_SUCCESS);
  }
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 0x01010101u * (0x10 + i)) << i;
  // The last of the six writes fills with 0x15, so its value must be the one that stays.
  EXPECT_EQ(Board(slot).Memory().Read32(0x00400000), 0x01010101u * (0x10 + kRequests - 1));
}

TEST_F(Transfer, AFailedChannelAllocationCompletesWithItsStatusAndStartsTheNext) {
  BoardConfig config;
  config.allocateChannelStatus = STATUS_INSUFFICIENT_RESOURCES;
  PlugAndStart(config);
  auto file = Open(0);
  std::uint32_t words[2] = {};
  auto first = file->StartRead(0x00100000, &words[0], 4);
  auto second = file->StartRead(0x00100004, &words[1], 4);
  ULONG_PTR bytes = 1;
  EXPECT_EQ(first->Wait(&bytes), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(bytes, 0u);
  // The second request gets its own failure only if completing the first one moved the queue on;
  // otherwise it would stay pending.
  EXPECT_EQ(second->Wait(&bytes), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(Transfer, RefusedRequestsCompleteAtOnceWithoutDma) {
  const int slot = PlugAndStart();
  auto file = Open(0);
  std::uint32_t buffer[4] = {};
  struct Refused {
    ULONG64 position;
    ULONG length;
  };
  // In turn: a position beyond 32 bits, a length of zero, a length that is not a multiple of four,
  // an unaligned position, a range running past 0x00080000, and an aligned position outside the
  // accepted ranges. Eight bytes at 0x0007FFF8, which end exactly at 0x00080000, are accepted in
  // the round trips below.
  for (const Refused& r : {Refused{0x100000000ULL, 4}, Refused{0x00100000, 0}, Refused{0x00100000, 6},
                           Refused{2, 4}, Refused{0x0007FFFC, 8}, Refused{0x20000000, 4}}) {
    ULONG_PTR bytes = 1;
    EXPECT_EQ(file->Read(r.position, buffer, r.length, &bytes), STATUS_INVALID_PARAMETER) << std::hex << r.position;
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(file->Write(r.position, buffer, r.length, &bytes), STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(Board(slot).Engine().PiecesRun(), 0u);
}

TEST_F(Transfer, ABoardNotStartedRefusesTransfersAfterTheChecks) {
  const int slot = Plug();
  ASSERT_EQ(machine_->AddBoard(slot), STATUS_SUCCESS);
  auto file = Open(0);
  std::uint32_t word = 0;
  ULONG_PTR bytes = 1;
  EXPECT_EQ(file->Read(0x00100000, &word, 4, &bytes), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(bytes, 0u);
  // The unaligned position is reported even though the board is not started, so the argument
  // checks come before the state check.
  EXPECT_EQ(file->Read(0x00100002, &word, 4, &bytes), STATUS_INVALID_PARAMETER);
}

TEST_F(Transfer, SixteenMiBNeverGoesIntoOneDescriptor) {
  const int slot = PlugAndStart();
  auto file = Open(0);
  const ULONG length = 0x1000000;
  PageBuffer buffer(length, 0);
  buffer.Fill(16);
  ULONG_PTR bytes = 0;
  ASSERT_EQ(file->Write(0x01000000, buffer.data(), length, &bytes), STATUS_SUCCESS);
  // The length field has 24 bits, and 0x1000000 would carry into the 0x01 flag of the last
  // descriptor. The run is cut at 0xFFF000, the largest whole number of pages that fits, and the
  // remaining 0x1000 go into a second descriptor.
  EXPECT_EQ(DescriptorWord(Board(slot), 0, 5), 0x20FFF000u);
  EXPECT_EQ(DescriptorWord(Board(slot), 1, 5), 0x01001000u);
  EXPECT_EQ(std::memcmp(Board(slot).Memory().Span(0x01000000, length), buffer.data(), length), 0);
}

// One transfer size and placement. A scatterRunPages of 0 leaves the buffer physically contiguous,
// and mapRegisterLimit bounds the pages of one piece.
struct RoundTrip {
  ULONG length;
  size_t pageOffset;
  ULONG position;
  ULONG scatterRunPages;
  ULONG mapRegisterLimit;
};

// Test names must be unique within the suite and hold just letters, digits and underscores. The
// position is not part of the name, so two cases may not differ in it alone.
std::string RoundTripName(const RoundTrip& c) {
  return std::to_string(c.length) + "_bytes_at_page_offset_" + std::to_string(c.pageOffset) + "_runs_" +
         (c.scatterRunPages != 0 ? "scattered" : "contiguous") + "_registers_" + std::to_string(c.mapRegisterLimit);
}

class DataRoundTrip : public DriverRig, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(DataRoundTrip, WrittenByDmaAndReadBackEqual) {
  const RoundTrip& c = GetParam();
  BoardConfig config;
  config.scatterRunPages = c.scatterRunPages;
  config.mapRegisterLimit = c.mapRegisterLimit;
  const int slot = PlugAndStart(config);
  auto file = Open(0);
  // The read buffer gets another page offset than the write buffer, so the two directions split
  // differently: 0x7FC becomes 0x7E4. The mask keeps the offset a multiple of four.
  PageBuffer out(c.length, c.pageOffset), in(c.length, (c.pageOffset * 7) % 4096 & ~size_t{3});
  out.Fill(c.length ^ c.position);
  ULONG_PTR bytes = 0;
  ASSERT_EQ(file->Write(c.position, out.data(), c.length, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, c.length);
  // Looks at board memory directly, because an address mistake made alike in both directions would
  // cancel out in the read back.
  ASSERT_EQ(std::memcmp(Board(slot).Memory().Span(c.position, c.length), out.data(), c.length), 0);
  ASSERT_EQ(file->Read(c.position, in.data(), c.length, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, c.length);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), c.length), 0);
}

// The cases sit on page and piece edges. Eight bytes at 0xFFC put four on each of two pages. 1 MiB
// and 4 bytes at 0x7FC touch 257 pages, which 64 map registers cannot cover in fewer than five
// pieces.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DataRoundTrip,
    ::testing::Values(RoundTrip{4, 0x004, 0x00100000, 0, 4096}, RoundTrip{8, 0xFFC, 0x0007FFF8, 0, 4096},
                      RoundTrip{4092, 0x7FC, 0x60000000, 0, 4096}, RoundTrip{4096, 0x004, 0x80000000, 0, 4096},
                      RoundTrip{4100, 0xFFC, 0xA0100000, 0, 4096}, RoundTrip{65540, 0x104, 0xC0300000, 0, 4096},
                      RoundTrip{(1u << 20) + 4, 0x7FC, 0xE0300000, 0, 4096},
                      RoundTrip{(1u << 20) + 4, 0x7FC, 0x00100000, 1, 64},
                      RoundTrip{(4u << 20) + 8, 0x00C, 0x00100000, 1, 2048},
                      RoundTrip{(16u << 20) + 4096, 0xFFC, 0x00100000, 0, 4096},
                      RoundTrip{64u << 20, 0x204, 0x00100000, 0, 4096},
                      RoundTrip{64u << 20, 0xFFC, 0x60100000, 0, 8192}),
    [](const auto& info) { return RoundTripName(info.param); });

}  // namespace
}  // namespace tk::test
