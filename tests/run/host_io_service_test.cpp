// The host I/O service object: the section walk, the one-instance rule and
// the service thread over board memory in the test's process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "elf/tk_elf.h"
#include "fake_board_memory.h"
#include "host_io_service.h"

namespace tk::test {
namespace {

using run::ServiceStreams;
using run::VX_IO_Service;

// Each test writes a small ELF program with chosen sections, builds a service object over fake
// board memory and checks what reached that memory, the console and the error stream. Start() is
// the common path: it writes the program, makes the memory, lets the test post messages and only
// then constructs the service. The service's thread writes to the same memory and console that the
// tests read, so the tests that look at its results call Stop() first.
struct Section {
  const char* name;
  uint32_t address;
  uint32_t size;
};

// Sections are written in the order given. All are SHT_PROGBITS, the .bss one too, so a section's
// size comes from the data attached to it.
void WriteProgram(const std::string& path, uint16_t machine, const std::vector<Section>& sections) {
  ELF elf(path.c_str(), 3);
  Elf32_Ehdr* header = elf.NewEhdr(1);
  header->e_type = ET_EXEC;
  header->e_machine = machine;
  for (const Section& s : sections) {
    ELF_SECTION* section = elf.NewSection();
    section->SetName(s.name);
    section->Header().sh_type = SHT_PROGBITS;
    section->Header().sh_addr = s.address;
    // A size of 0 leaves the section with its name and address but no data, which the "empty
    // status block" case relies on.
    if (s.size > 0) std::memset(section->NewData()->Allocate(s.size), 0, s.size);
  }
  elf.Update(3);
}

class ServiceObject : public ::testing::Test {
 protected:
  // `before` plays the program's side before the service starts.
  std::unique_ptr<VX_IO_Service> Start(const std::vector<Section>& sections, uint16_t machine = 0xFA32,
                                       void (*before)(FakeBoardMemory&) = nullptr) {
    const std::string path = dir_.File("prog.abs");
    WriteProgram(path, machine, sections);
    auto memory = std::make_unique<FakeBoardMemory>(0x1000, 0x2000, machine == 40 ? 4 : 1);
    // The last argument is how far addresses advance per 32-bit word: 4 for machine 40 (ARM),
    // whose addresses count bytes, and 1 for the default machine. 0x1000 and 0x2000 match the
    // section addresses the tests use.
    board_ = memory.get();
    // Must come before the constructor, which may start the thread; messages posted here are
    // waiting when it first looks.
    if (before != nullptr) before(*board_);
    return std::make_unique<VX_IO_Service>(path.c_str(), std::move(memory),
                                           ServiceStreams{&console_, &errors_, &platform::RealHostCalls()});
  }

  TempDir dir_;
  // Points into memory owned by the service of the latest Start(), so it may be used only while
  // that service exists.
  FakeBoardMemory* board_ = nullptr;
  std::ostringstream console_;
  std::ostringstream errors_;
};

// The .text section comes first so that the walk has to pass an unrelated section before it finds
// the two it needs.
const std::vector<Section> kBoth = {{".text", 0x800, 8}, {".rpc_services", 0x1000, 32}, {".rpc_services.bss", 0x2000, 4}};

TEST_F(ServiceObject, ItsThreadAnswersTheProgramAndStopsAfterTheLastPass) {
  auto service = Start(kBoth, 0xFA32, [](FakeBoardMemory& b) {
    b.Post(1, {'h'});
    b.Post(1, {'i'});
  });
  ASSERT_TRUE(service->running());
  EXPECT_EQ(service->status_addr(), 0x1000u);
  EXPECT_EQ(service->ring_addr(), 0x2000u);
  service->Stop();  // waits for the thread: its passes are done
  EXPECT_EQ(console_.str(), "hi");
  EXPECT_EQ(board_->status(4), 2u);
  // Each message takes three words, so two messages move the position from 0x2000 to 0x2006.
  EXPECT_EQ(board_->status(5), 0x2000u + 6);
}

TEST_F(ServiceObject, AnArmProgramsPositionsAreByteAddresses) {
  auto service = Start({{".rpc_services", 0x1000, 32}, {".rpc_services.bss", 0x2000, 4}}, 40,
                       [](FakeBoardMemory& b) { b.Post(8, {1}); });
  service->Stop();
  // One message of three words, at four bytes each, moves the position from 0x2000 to 0x200C.
  EXPECT_EQ(board_->status(5), 0x2000u + 3 * 4);
  bool reply_written = false;
  // The log is searched for a two-word write at 0x82000, whatever other accesses surround it.
  for (const auto& access : board_->log) {
    if (access.write && access.address == 0x2000u + 0x80000u && access.count == 2) reply_written = true;
  }
  EXPECT_TRUE(reply_written) << "the reply block lies 0x80000 bytes after the ring";
}

struct IdleCase {
  const char* what;
  std::vector<Section> sections;
};

class IdleService : public ServiceObject, public ::testing::WithParamInterface<IdleCase> {};

// Being idle is no error: construction succeeds, Stop() works without a thread and nothing is
// printed. The log is checked after Stop(), so traffic caused by stopping would show too.
TEST_P(IdleService, HasNoThreadAndNoBoardTraffic) {
  auto service = Start(GetParam().sections);
  EXPECT_FALSE(service->running());
  service->Stop();
  EXPECT_TRUE(board_->log.empty());
  EXPECT_EQ(errors_.str(), "");
}

// Both sections are needed, the status block must not be empty, and names must match in full:
// ".rpc_services2" shares only a prefix.
INSTANTIATE_TEST_SUITE_P(
    Sections, IdleService,
    ::testing::Values(IdleCase{"status block without ring", {{".rpc_services", 0x1000, 32}}},
                      IdleCase{"empty status block", {{".rpc_services", 0x1000, 0}, {".rpc_services.bss", 0x2000, 4}}},
                      IdleCase{"near names",
                               {{".rpc_services2", 0x1000, 32}, {".rpc_services.bss.x", 0x2000, 4}}}),
    tk::test::ByWhat());

TEST_F(ServiceObject, ASecondObjectIsRefusedWhileTheFirstExists) {
  auto first = Start(kBoth);
  try {
    Start(kBoth);
    FAIL() << "a second service object was made";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "only one vxservice object allowed");
  }
  EXPECT_EQ(errors_.str(), "");
  first->Stop();
  // The first object is stopped but not yet destroyed here, so it is Stop() that makes room for
  // another.
  auto again = Start(kBoth);
  EXPECT_TRUE(again->running());
  again->Stop();
}

TEST_F(ServiceObject, AFileThatIsNoProgramFailsWithoutAMessage) {
  WriteFile(dir_.File("junk.abs"), "not an ELF file");
  // The constructor is called directly because Start() would write a valid program first. Both a
  // file with wrong contents and a missing file must throw.
  EXPECT_ANY_THROW(VX_IO_Service(dir_.File("junk.abs").c_str(), std::make_unique<FakeBoardMemory>(0, 0, 1),
                                 ServiceStreams{&console_, &errors_, &platform::RealHostCalls()}));
  EXPECT_ANY_THROW(VX_IO_Service(dir_.File("none.abs").c_str(), std::make_unique<FakeBoardMemory>(0, 0, 1),
                                 ServiceStreams{&console_, &errors_, &platform::RealHostCalls()}));
  EXPECT_EQ(errors_.str(), "");
  auto after = Start(kBoth);  // the failed ones left the one-instance flag off
  after->Stop();
}

}  // namespace
}  // namespace tk::test
