// The layout of every ARM example as built by tk40912cc, for both core kinds:
// what the loader accepts and what the start stub and host I/O service need.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "program_image.h"

namespace tk::board_test {
namespace {

struct Window {
  std::uint32_t begin, end;  // [begin, end)
};

// Where a program image may lie, in the core's local addresses: a cluster's
// ARM core has 256 KiB of local memory after the stub area and the cluster
// memory above the VX cores' memories; the central core has its local
// memory below the exchange blocks and the central memory.
std::vector<Window> AllowedWindows(const std::string& core) {
  if (core == "cluster") return {{0x800, 0x40000}, {0x300000, 0x20000000}};
  return {{0x0, 0x60000}, {0x100000, 0x20000000}};
}

bool Inside(const std::vector<Window>& windows, std::uint32_t begin, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{begin} + length;
  return std::any_of(windows.begin(), windows.end(),
                     [&](const Window& w) { return begin >= w.begin && end <= w.end; });
}

const Segment* SegmentHolding(const ProgramImage& image, std::uint32_t address, std::uint32_t length) {
  for (const auto& s : image.segments) {
    if (s.type == PT_LOAD && address >= s.vaddr && std::uint64_t{address} + length <= std::uint64_t{s.vaddr} + s.memsz) {
      return &s;
    }
  }
  return nullptr;
}

using Param = std::tuple<std::string, std::string>;  // example, core kind

class ExampleLayout : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    const auto& [name, core] = GetParam();
    ASSERT_NO_THROW(image_ = ReadProgram(ExamplePath(name, core)));
  }
  ProgramImage image_;
};

TEST_P(ExampleLayout, IsAnArmExecutableWithAWordAlignedEntryAfterTheStubArea) {
  EXPECT_EQ(image_.elf_class, ELFCLASS32);
  EXPECT_EQ(image_.data_encoding, ELFDATA2LSB);
  EXPECT_EQ(image_.machine, 40);
  EXPECT_EQ(image_.type, ET_EXEC);
  EXPECT_GE(image_.entry, 0x800u);
  EXPECT_EQ(image_.entry & 3u, 0u);
  const Segment* text = SegmentHolding(image_, image_.entry, 4);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->flags & PF_X, 0u);
  EXPECT_NE(text->filesz, 0u);
}

TEST_P(ExampleLayout, LoadableSegmentsAreWholeWordsInsideTheCoresWindows) {
  const auto windows = AllowedWindows(std::get<1>(GetParam()));
  int loadable = 0;
  for (const auto& s : image_.segments) {
    if (s.type != PT_LOAD || s.memsz == 0) continue;
    ++loadable;
    SCOPED_TRACE(testing::Message() << "segment at 0x" << std::hex << s.paddr << " memsz 0x" << s.memsz);
    EXPECT_EQ(s.paddr, s.vaddr);
    EXPECT_EQ(s.filesz % 4, 0u);
    EXPECT_EQ(s.paddr % 4, 0u);
    EXPECT_LE(s.filesz, s.memsz);
    EXPECT_TRUE(Inside(windows, s.paddr, s.memsz));
  }
  EXPECT_GE(loadable, 2);
}

TEST_P(ExampleLayout, CarriesTheRemoteCallSections) {
  const Section* status = image_.FindSection(".rpc_services");
  const Section* ring = image_.FindSection(".rpc_services.bss");
  ASSERT_NE(status, nullptr);
  ASSERT_NE(ring, nullptr);

  EXPECT_EQ(status->type, static_cast<std::uint32_t>(SHT_PROGBITS));
  EXPECT_EQ(status->size, 32u);
  EXPECT_EQ(status->addr % 4, 0u);
  ASSERT_LE(std::uint64_t{status->offset} + status->size, image_.bytes.size());
  EXPECT_TRUE(std::all_of(image_.bytes.begin() + status->offset, image_.bytes.begin() + status->offset + status->size,
                          [](std::uint8_t b) { return b == 0; }));

  EXPECT_EQ(ring->type, static_cast<std::uint32_t>(SHT_NOBITS));
  EXPECT_EQ(ring->size, (0x20000u + 0x8002u) * 4u);
  EXPECT_EQ(ring->addr % 4, 0u);

  // Both are loaded (the status block with its zero file bytes) where the
  // core may write.
  for (const Section* s : {status, ring}) {
    EXPECT_NE(s->flags & SHF_ALLOC, 0u);
    EXPECT_NE(s->flags & SHF_WRITE, 0u);
    const Segment* segment = SegmentHolding(image_, s->addr, s->size);
    ASSERT_NE(segment, nullptr) << s->name;
    if (s == status) {
      EXPECT_GE(segment->paddr + segment->filesz, s->addr + s->size);
    }
  }
}

const std::string kExamples[] = {"return7", "sync", "forever", "fault", "allones", "cluster_id", "hello"};

INSTANTIATE_TEST_SUITE_P(Examples, ExampleLayout,
                         ::testing::Combine(::testing::ValuesIn(kExamples), ::testing::Values(std::string("central"), std::string("cluster"))),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace tk::board_test
