// Bus memory as every path of the board sees it: the bytes a core writes
// through its own mapping are the bytes the host's paths read, and pages
// nobody wrote read 0 without being made.
#include "hw/bus_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tk::sim::hw {
namespace {

constexpr std::uint64_t kPage = 4096;

// A host address range to map bus pages at, released afterwards.
class Window {
 public:
  explicit Window(std::uint64_t length) : length_(length) {
    void* at = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = at == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(at);
  }
  ~Window() {
    if (base_ != nullptr) munmap(base_, length_);
  }
  std::uint8_t* base() const { return base_; }

 private:
  std::uint8_t* base_;
  std::uint64_t length_;
};

TEST(BusMemory, PagesNobodyWroteReadZeroAndStayUnmade) {
  BusMemory memory;
  std::vector<std::uint8_t> bytes(3 * kPage, 0xAA);
  ASSERT_TRUE(memory.Read(0x90000000, bytes.data(), bytes.size()));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.size(), 0), bytes);
  EXPECT_EQ(0u, memory.Peek32(0x90001000));
  for (std::uint64_t page = 0; page < 3; ++page) EXPECT_FALSE(memory.PageExists(0x90000000 + page * kPage));
}

TEST(BusMemory, WhatAnotherMappingWritesIsReadOnTheBus) {
  BusMemory memory;
  Window window(4 * kPage);
  ASSERT_NE(nullptr, window.base());
  // Bus pages 0x80001000..0x80004000 seen at the window's second page on.
  ASSERT_TRUE(memory.MapAt(window.base() + kPage, 0x80001000, 3 * kPage));
  const std::uint32_t word = 0xC0FFEE01;
  std::memcpy(window.base() + 2 * kPage + 8, &word, sizeof word);  // bus 0x80002008

  EXPECT_FALSE(memory.PageExists(0x80001000));
  EXPECT_TRUE(memory.PageExists(0x80002000));
  EXPECT_FALSE(memory.PageExists(0x80003000));
  EXPECT_EQ(word, memory.Peek32(0x80002008));

  // The runs of a read over the three pages: only the written one has bytes.
  std::vector<std::pair<std::uint64_t, bool>> runs;
  ASSERT_TRUE(memory.ForEachRun(0x80001000, 3 * kPage, [&](std::uint64_t offset, const std::uint8_t* bytes,
                                                           std::size_t length) {
    runs.emplace_back(offset, bytes != nullptr);
    EXPECT_EQ(kPage, length);
    return true;
  }));
  const std::vector<std::pair<std::uint64_t, bool>> expected = {{0, false}, {kPage, true}, {2 * kPage, false}};
  EXPECT_EQ(expected, runs);

  // And the other way: a bus write shows in the mapping.
  memory.Write32(0x80003010, 0x12345678);
  std::uint32_t seen = 0;
  std::memcpy(&seen, window.base() + 3 * kPage + 0x10, sizeof seen);
  EXPECT_EQ(0x12345678u, seen);
}

TEST(BusMemory, MapsOnlyWholePagesInsideTheSpace) {
  BusMemory memory;
  Window window(2 * kPage);
  ASSERT_NE(nullptr, window.base());
  EXPECT_FALSE(memory.MapAt(window.base(), 0x80000010, kPage));
  EXPECT_FALSE(memory.MapAt(window.base(), 0x80000000, 100));
  EXPECT_FALSE(memory.MapAt(window.base(), BusMemory::kSize - kPage, 2 * kPage));
  EXPECT_TRUE(memory.MapAt(window.base(), BusMemory::kSize - kPage, kPage));
}

}  // namespace
}  // namespace tk::sim::hw
