// Strings, events, the IRQL model and device memory of the kernel stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fake_function.h"
#include "case_name.h"
#include "tk_kernel/diagnostics.h"
#include "tk_kernel/machine.h"

namespace tk::test {
namespace {

struct PrintCase {
  SIZE_T chars;
  unsigned number;
  NTSTATUS status;
  std::u16string text;
};

class StringPrint : public ::testing::TestWithParam<PrintCase> {};

TEST_P(StringPrint, AlwaysTerminatesAndReportsOverflow) {
  const PrintCase& c = GetParam();
  WCHAR buffer[32];
  // The marker shows which elements the call left alone. The largest capacity in the table is 22,
  // so the element just past it still lies inside the 32.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(RtlStringCchPrintfW(buffer, c.chars, u"\\Device\\tk40912pci%2.2u", c.number), c.status);
  // Building the string stops at the terminator, so this comparison also depends on a truncated
  // result being terminated.
  EXPECT_EQ(std::u16string(buffer), c.text);
  EXPECT_EQ(buffer[c.chars], u'#') << "nothing written past the buffer";
}

// The capacity counts the terminator. The fixed text has 18 characters, so two digits need 18 + 2
// + 1 = 21. The number 100 needs 22; with 21 its last digit is dropped and the text ends in 10. A
// capacity of 4 leaves three characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringPrint,
    ::testing::Values(PrintCase{21, 0, STATUS_SUCCESS, u"\\Device\\tk40912pci00"},
                      PrintCase{21, 7, STATUS_SUCCESS, u"\\Device\\tk40912pci07"},
                      PrintCase{21, 99, STATUS_SUCCESS, u"\\Device\\tk40912pci99"},
                      PrintCase{21, 100, STATUS_BUFFER_OVERFLOW, u"\\Device\\tk40912pci10"},
                      PrintCase{22, 100, STATUS_SUCCESS, u"\\Device\\tk40912pci100"},
                      PrintCase{4, 1, STATUS_BUFFER_OVERFLOW, u"\\De"}),
    [](const auto& info) { return std::to_string(info.param.chars) + "_chars_" + std::to_string(info.param.number); });

TEST(Events, WaitsAreBoundedAndSynchronizationEventsResetThemselves) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  LARGE_INTEGER timeout{};
  // A negative value is a time relative to now in units of 100 ns, so 200,000 units make the 20
  // ms.
  timeout.QuadPart = -20 * 10000;  // 20 ms
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  // One millisecond of slack keeps rounding in the timer or clock from failing the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));

  // The set may come before or during the wait. Both orders pass, because the event stays
  // signalled until a wait consumes it.
  std::thread setter([&] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
  // 50,000,000 units are 5 s, a bound that turns a lost wake-up into a failure instead of a hang.
  timeout.QuadPart = -5LL * 1000 * 10000;
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  setter.join();
  EXPECT_EQ(KeReadStateEvent(&event), 0) << "a satisfied wait resets a synchronization event";

  KEVENT notification;
  KeInitializeEvent(&notification, NotificationEvent, TRUE);
  // A zero time-out polls: the call reports the present state without blocking. The event was
  // initialized signalled, so the wait succeeds at once.
  LARGE_INTEGER poll{};
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
  // Unlike the synchronization event above, a notification event stays signalled after a satisfied
  // wait.
  EXPECT_EQ(KeReadStateEvent(&notification), 1);
}

TEST(Irql, ARoutineCalledAboveItsLevelIsRecorded) {
  // Discards what earlier tests left, since the count below must cover this test's calls alone.
  kernel::TakeViolations();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // The first of the two expected records: paged code may not run at DISPATCH_LEVEL, which is the
  // 2 in the message checked below.
  PAGED_CODE();
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  // The second record. A null time-out means waiting without limit, which is not allowed at this
  // level; the event is already signalled, so the call still returns.
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  // Lowered before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the thread at the raised level.
  KeLowerIrql(old);
  const auto violations = kernel::TakeViolations();
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_NE(violations[0].find("called at IRQL 2"), std::string::npos) << violations[0];
  EXPECT_NE(violations[1].find("KeWaitForSingleObject"), std::string::npos) << violations[1];

  PAGED_CODE();  // at PASSIVE_LEVEL: fine
  // Raising to the level the thread already has is allowed, and it needs no lowering afterwards.
  KeRaiseIrql(PASSIVE_LEVEL, &old);
  EXPECT_EQ(kernel::TakeViolations().size(), 0u);
}

// Gives a test a machine with one board whose accesses end in function_. The board is handed a
// plain pointer to function_, so the machine is destroyed first, in TearDown. A test has to unmap
// what it maps, or the count checked there is not zero.
class DeviceMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::TakeViolations();
    machine_ = std::make_unique<kernel::Machine>();
    kernel::BoardConfig config;
    config.function = &function_;
    slot_ = machine_->PlugBoard(config);
  }
  void TearDown() override {
    machine_.reset();
    EXPECT_EQ(kernel::CurrentObjectCounts().ioMappings, 0);
  }
  FakeFunction function_;
  std::unique_ptr<kernel::Machine> machine_;
  int slot_ = -1;
};

TEST_F(DeviceMemory, StoresArePostedUntilABarrierOrARead) {
  PHYSICAL_ADDRESS physical{};
  physical.QuadPart = static_cast<LONGLONG>(kernel::Machine::RegionAddress(slot_, 0));
  auto* registers = static_cast<volatile ULONG*>(MmMapIoSpace(physical, 0x100000, MmNonCached));
  ASSERT_NE(registers, nullptr);

  // The pointer steps in ULONGs while the log holds byte offsets, so registers + 1 appears as 4
  // and registers + 2 as 8. A log entry is a write flag, the offset and the value.
  WRITE_REGISTER_ULONG(registers + 1, 11);
  WRITE_REGISTER_ULONG(registers + 2, 22);
  EXPECT_TRUE(function_.TakeLog().empty()) << "nothing reaches the device before a barrier";
  KeMemoryBarrier();
  EXPECT_EQ(function_.TakeLog(), (std::vector<FakeFunction::Access>{{true, 4, 11}, {true, 8, 22}}));

  WRITE_REGISTER_ULONG(registers + 3, 33);
  EXPECT_EQ(READ_REGISTER_ULONG(registers + 3), 33u) << "a read pushes the posted store ahead of it";
  // The order matters: the store to offset 12 arrives before the read of the same offset, which is
  // why the read returns 33.
  EXPECT_EQ(function_.TakeLog(), (std::vector<FakeFunction::Access>{{true, 12, 33}, {false, 12, 33}}));
  EXPECT_TRUE(kernel::TakeViolations().empty());

  // The address of a local variable serves as one that no mapping covers. The read yields all ones
  // and adds one violation.
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(&physical)), 0xFFFFFFFFu);
  EXPECT_EQ(kernel::TakeViolations().size(), 1u) << "an access outside every mapping is recorded";
  MmUnmapIoSpace(const_cast<ULONG*>(registers), 0x100000);
}

// Accesses resolve their mapping afresh once mappings change, also on a
// thread that used the old mapping a moment before.
TEST_F(DeviceMemory, AnAccessAfterUnmappingSeesTheNewMappings) {
  PHYSICAL_ADDRESS physical{};
  physical.QuadPart = static_cast<LONGLONG>(kernel::Machine::RegionAddress(slot_, 0));
  function_.words[0] = 0x1111;
  // The words are indexed by ULONG, so byte offset 0x1000 is index 0x400. It lies just past the
  // first mapping and is the start of the second.
  function_.words[0x1000 / 4] = 0x2222;
  auto* first = static_cast<volatile ULONG*>(MmMapIoSpace(physical, 0x1000, MmNonCached));
  ASSERT_NE(first, nullptr);
  // This read makes the thread use the mapping, so a translation remembered from it would show up
  // in the reads that follow.
  EXPECT_EQ(READ_REGISTER_ULONG(first), 0x1111u);
  MmUnmapIoSpace(const_cast<ULONG*>(first), 0x1000);
  EXPECT_EQ(READ_REGISTER_ULONG(first), 0xFFFFFFFFu);
  EXPECT_EQ(kernel::TakeViolations().size(), 1u) << "the old mapping is gone";

  // The system tends to hand the same addresses out again.
  physical.QuadPart += 0x1000;
  auto* second = static_cast<volatile ULONG*>(MmMapIoSpace(physical, 0x1000, MmNonCached));
  ASSERT_NE(second, nullptr);
  // If second has the address first had, a stale translation would give 0x1111 here instead of
  // 0x2222.
  EXPECT_EQ(READ_REGISTER_ULONG(second), 0x2222u);
  MmUnmapIoSpace(const_cast<ULONG*>(second), 0x1000);
  EXPECT_TRUE(kernel::TakeViolations().empty());
}

TEST_F(DeviceMemory, AMappingOfNothingFloats) {
  PHYSICAL_ADDRESS physical{};
  // No board answers at this physical address. Mapping it still succeeds, and accesses through the
  // mapping are no violation: reads give all ones and writes vanish.
  physical.QuadPart = 0x7000000000LL;
  auto* nothing = static_cast<volatile ULONG*>(MmMapIoSpace(physical, 0x1000, MmNonCached));
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(READ_REGISTER_ULONG(nothing), 0xFFFFFFFFu);
  WRITE_REGISTER_ULONG(nothing, 1);
  KeMemoryBarrier();
  EXPECT_TRUE(function_.TakeLog().empty());
  EXPECT_EQ(machine_->MappedIoSpace(), std::vector<ULONG64>{0x7000000000ULL});
  MmUnmapIoSpace(const_cast<ULONG*>(nothing), 0x1000);
  EXPECT_TRUE(kernel::TakeViolations().empty());
}

}  // namespace
}  // namespace tk::test
