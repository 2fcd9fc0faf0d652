// Each assembled example, loaded as the loader loads it (segments at their
// word addresses, the start stub at word 0) and run on a VX core in process.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "tk40912/board_map.h"
#include "tk40912/rpc.h"
#include "case_name.h"
#include "elf/tk_elf.h"
#include "vx_rig.h"

namespace tk::vx_test {
namespace {


// What a test needs to know about a loaded example: where it starts, and where its sections lie,
// so that expected addresses need not be fixed in the test.
struct Loaded {
  std::uint32_t entry = 0;
  std::map<std::string, std::uint32_t> sections;  // word addresses by name
};

// Loads an example into the rig's core and prepares the core at word 0.
Loaded Load(Rig& rig, const std::string& name) {
  const std::string path = std::string(TK_VX_EXAMPLES_DIR) + "/" + name + ".abs";
  ELF elf(path.c_str(), elf_cmd::kRead);
  const Elf32_Ehdr* h = elf.GetEhdr(1);
  Loaded loaded;
  loaded.entry = h->e_entry;
  // Section 0 is the null entry that ELF reserves, so the walk starts at 1.
  for (std::uint32_t i = 1; i < h->e_shnum; ++i) {
    ELF_SECTION* s = elf.GetSection(i);
    if (s->GetName() != nullptr) loaded.sections[s->GetName()] = s->Header().sh_addr;
  }
  const Elf32_Phdr* p = elf.GetPhdr();
  for (std::uint32_t i = 0; i < h->e_phnum; ++i) {
    // Segments with no bytes in the file, such as one holding only .bss, have nothing to copy.
    if (p[i].p_type != PT_LOAD || p[i].p_filesz == 0) continue;
    std::vector<std::uint32_t> words(p[i].p_filesz / 4);
    elf.LoadSegment(&p[i], words.data(), true);
    // The size in the file is in bytes and is divided by 4 above, but the segment address already
    // counts words and goes to Put unscaled.
    rig.Put(p[i].p_paddr, words);
  }
  // The entry address is the operand word of the call, so the program's return lands on the finish
  // at word 2. This is why the core is prepared at word 0 and not at the entry.
  rig.Put(0, {TK_VX_STUB_CALL, loaded.entry, TK_VX_STUB_FINISH, TK_VX_STUB_FINISH});
  // The tests rely on this starting value: a finished program turns it into 3, while one that
  // faults or never ends leaves it at 1.
  rig.SetExchange(TK_XB_STATUS, 1);
  rig.core.Prepare(0);
  return loaded;
}

struct ResultCase {
  const char* what;
  std::uint32_t result;
};

class ExampleResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ExampleResult, FinishesWithItsValue) {
  Rig rig;
  Load(rig, GetParam().what);
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Halted) << r.fault.cause;
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), GetParam().result);
  EXPECT_EQ(rig.Exchange(TK_XB_STATUS), 3u);
}

INSTANTIATE_TEST_SUITE_P(Table, ExampleResult,
                         ::testing::Values(ResultCase{"return7", 7}, ResultCase{"allones", 0xFFFFFFFF}),
                         tk::test::ByWhat{});

TEST(Examples, FaultStopsAtTheUndefinedWord) {
  Rig rig;
  const Loaded loaded = Load(rig, "fault");
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Faulted);
  EXPECT_EQ(r.fault.cause, "undefined instruction");
  // The three good instructions take one word each, at entry to entry + 2, so the undefined word
  // is at entry + 3.
  EXPECT_EQ(r.fault.pc, loaded.entry + 3) << "after three good instructions";
  EXPECT_EQ(r.fault.address, r.fault.pc);
  EXPECT_EQ(rig.Get(loaded.sections.at(".data")), 6u) << "the good instructions ran";
  EXPECT_EQ(rig.Exchange(TK_XB_STATUS), 1u);
}

TEST(Examples, ForeverKeepsRunning) {
  Rig rig;
  Load(rig, "forever");
  // Rounds are counted in rv; watch three of them, sleeping through pauses.
  for (int slice = 0; slice < 1000 && rig.core.Register(VX_REG_RV) < 3; ++slice) {
    const SliceResult r = rig.core.RunSlice(10000);
    ASSERT_TRUE(r.end == SliceEnd::Running || r.end == SliceEnd::Waiting);
    if (r.end == SliceEnd::Waiting) {
      EXPECT_LE(r.pause, std::chrono::microseconds(1000));
      std::this_thread::sleep_for(r.pause);
    }
  }
  EXPECT_GE(rig.core.Register(VX_REG_RV), 3u);
  EXPECT_EQ(rig.Exchange(TK_XB_STATUS), 1u) << "never finished";
}

TEST(Examples, SyncReturnsTheHostsWord) {
  Rig rig;
  Load(rig, "sync");
  // The host's barrier, each wait bounded.
  auto host = std::async(std::launch::async, [&]() -> std::vector<std::uint32_t> {
    rig.SetExchange(TK_XB_HOST_SYNC_WORDS, 0x1234);
    // The flag is set after the word, so a core that sees the flag also finds the word in place.
    rig.SetExchange(TK_XB_HOST_SYNC_FLAG, 1);
    // One deadline covers both loops. When it passes, the lambda returns an empty list, which
    // fails the comparison below.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rig.Exchange(TK_XB_BOARD_SYNC_FLAG) != 1) {
      if (std::chrono::steady_clock::now() > give_up) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::uint32_t> offered{rig.Exchange(TK_XB_BOARD_SYNC_WORDS), rig.Exchange(TK_XB_BOARD_SYNC_WORDS + 4),
                                       rig.Exchange(TK_XB_BOARD_SYNC_WORDS + 8)};
    // The offered words are read before this flag is cleared, since clearing it tells the core
    // that the host has taken them.
    rig.SetExchange(TK_XB_BOARD_SYNC_FLAG, 0);
    while (rig.Exchange(TK_XB_HOST_SYNC_FLAG) != 0) {
      if (std::chrono::steady_clock::now() > give_up) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return offered;
  });
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(host.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The first word is the rig's default core id packed as cluster * 256 + core: 1 * 256 + 2 =
  // 0x102.
  EXPECT_EQ(host.get(), (std::vector<std::uint32_t>{0x102, 0x5678, 0x9ABC})) << "cluster 1, core 2 and markers";
  ASSERT_EQ(r.end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 0x1234u);
}

TEST(Examples, HelloPostsItsTextToTheConsoleService) {
  Rig rig;
  const Loaded loaded = Load(rig, "hello");
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Halted) << r.fault.cause;
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 0u);
  // What the host finds: one request in the ring of the program's sections.
  const std::uint32_t status = loaded.sections.at(".rpc_services");
  const std::uint32_t ring = loaded.sections.at(".rpc_services.bss");
  EXPECT_EQ(ring, 0xD0000u);
  ASSERT_EQ(rig.Get(status + TK_RPC_POSTED), 1u);
  const std::uint32_t length = rig.Get(ring);
  EXPECT_EQ(rig.Get(ring + 1), TK_RPC_CONSOLE);
  // An entry is its length, the service number, then one word per character. The 14 characters
  // here put the write position at 0xD0000 + 2 + 14 = 0xD0010.
  EXPECT_EQ(rig.Get(status + TK_RPC_WRITE_POS), ring + 2 + length);
  std::string text;
  for (std::uint32_t i = 0; i < length; ++i) text += static_cast<char>(rig.Get(ring + 2 + i) & 0xFF);
  EXPECT_EQ(text, "hello from VX\n");
}

}  // namespace
}  // namespace tk::vx_test
