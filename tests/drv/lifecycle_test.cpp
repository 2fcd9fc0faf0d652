// Adding, starting, stopping and removing boards: numbers, names, the
// "Board_number" value, resources, and what is held in each state.
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "case_name.h"
#include "driver.h"
#include "rig.h"

namespace tk::test {
namespace {

// A function with the board's two regions and nothing behind them, for tests
// that only add boards.
class BareFunction final : public kernel::PciFunctionModel {
 public:
  std::uint64_t RegionLength(unsigned region) const override {
    return region == 0 ? 0x100000 : region == 1 ? 0x4000000 : 0;
  }
  std::uint32_t ReadRegion32(unsigned, std::uint64_t) override { return 0; }
  void WriteRegion32(unsigned, std::uint64_t, std::uint32_t) override {}
  std::uint32_t ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) override {
    if (offset >= 64) return 0;
    const std::uint32_t count = std::min(length, 64 - offset);
    std::memset(buffer, 0, count);
    return count;
  }
  void Connect(kernel::InterruptLine*, kernel::HostMemoryPort*) override {}
};

using Lifecycle = DriverRig;
using Resources = std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>;

TEST_F(Lifecycle, BoardsAreNumberedInTheOrderTheyAreAdded) {
  const int first = Plug();
  const int second = Plug();
  ASSERT_EQ(machine_->AddBoard(first), STATUS_SUCCESS);
  ASSERT_EQ(machine_->AddBoard(second), STATUS_SUCCESS);
  EXPECT_EQ(machine_->QueryDeviceDword(first, "Board_number"), 0u);
  EXPECT_EQ(machine_->QueryDeviceDword(second, "Board_number"), 1u);
  std::unique_ptr<DeviceFile> file;
  EXPECT_EQ(machine_->OpenDevice("\\DosDevices\\tk40912pci00", &file), STATUS_SUCCESS);
  EXPECT_EQ(machine_->OpenDevice("\\DosDevices\\tk40912pci01", &file), STATUS_SUCCESS);
  EXPECT_EQ(machine_->OpenDevice("\\Device\\tk40912pci01", &file), STATUS_SUCCESS);
  EXPECT_EQ(machine_->OpenDevice("\\DosDevices\\tk40912pci02", &file), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Lifecycle, NumberHundredDoesNotFitAndStaysUsed) {
  std::vector<std::unique_ptr<BareFunction>> functions;
  for (int i = 0; i < 102; ++i) functions.push_back(std::make_unique<BareFunction>());
  for (int i = 0; i < 100; ++i) {
    BoardConfig config;
    config.function = functions[static_cast<size_t>(i)].get();
    ASSERT_EQ(machine_->AddBoard(machine_->PlugBoard(config)), STATUS_SUCCESS) << i;
  }
  for (int i = 100; i < 102; ++i) {
    BoardConfig config;
    config.function = functions[static_cast<size_t>(i)].get();
    const int slot = machine_->PlugBoard(config);
    EXPECT_EQ(machine_->AddBoard(slot), STATUS_BUFFER_OVERFLOW) << i;
    EXPECT_EQ(machine_->QueryDeviceDword(slot, "Board_number"), std::nullopt);
  }
  EXPECT_EQ(machine_->QueryDeviceDword(99, "Board_number"), 99u);
  std::unique_ptr<DeviceFile> file;
  EXPECT_EQ(machine_->OpenDevice(LinkName(99), &file), STATUS_SUCCESS);
  file.reset();
  machine_.reset();  // removes the boards while the functions still exist
}

TEST_F(Lifecycle, ARemovedBoardAddedAgainGetsTheNextNumberUntilTheDriverIsReloaded) {
  const int first = Plug();
  ASSERT_EQ(machine_->AddBoard(first), STATUS_SUCCESS);
  ASSERT_EQ(machine_->RemoveBoard(first), STATUS_SUCCESS);
  const int again = Plug();
  ASSERT_EQ(machine_->AddBoard(again), STATUS_SUCCESS);
  EXPECT_EQ(machine_->QueryDeviceDword(again, "Board_number"), 1u);
  ASSERT_EQ(machine_->RemoveBoard(again), STATUS_SUCCESS);

  ASSERT_EQ(machine_->UnloadDriver(), STATUS_SUCCESS);
  ASSERT_EQ(machine_->LoadDriver(DriverEntry, "tk40912pci"), STATUS_SUCCESS);
  const int reloaded = Plug();
  ASSERT_EQ(machine_->AddBoard(reloaded), STATUS_SUCCESS);
  EXPECT_EQ(machine_->QueryDeviceDword(reloaded, "Board_number"), 0u);
}

TEST_F(Lifecycle, AFailedRegistryWriteUndoesTheAdd) {
  BoardConfig config;
  config.registryStatus = STATUS_INSUFFICIENT_RESOURCES;
  const int slot = Plug(config);
  EXPECT_EQ(machine_->AddBoard(slot), STATUS_INSUFFICIENT_RESOURCES);
  std::unique_ptr<DeviceFile> file;
  EXPECT_EQ(machine_->OpenDevice(LinkName(0), &file), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(machine_->PhysicalDevice(slot)->AttachedDevice, nullptr);
}

TEST_F(Lifecycle, AStartedBoardHoldsItsRegionsAdapterInterruptAndBusInterface) {
  PlugAndStart();
  const kernel::ObjectCounts counts = kernel::CurrentObjectCounts();
  EXPECT_EQ(counts.ioMappings, 2);
  EXPECT_EQ(counts.dmaAdapters, 1);
  EXPECT_EQ(counts.interrupts, 1);
  EXPECT_EQ(counts.busInterfaceReferences, 1);
  EXPECT_EQ(machine_->MappedIoSpace(), (std::vector<ULONG64>{Machine::RegionAddress(0, 0), Machine::RegionAddress(0, 1)}));

  const std::optional<DEVICE_DESCRIPTION> description = machine_->LastDmaDescription(0);
  ASSERT_TRUE(description.has_value());
  EXPECT_EQ(description->Version, DEVICE_DESCRIPTION_VERSION);
  EXPECT_TRUE(description->Master);
  EXPECT_TRUE(description->ScatterGather);
  EXPECT_FALSE(description->Dma32BitAddresses);
  EXPECT_FALSE(description->Dma64BitAddresses);
  EXPECT_EQ(description->InterfaceType, InterfaceTypeUndefined);
  EXPECT_EQ(description->MaximumLength, 0x40000000u);
}

struct StartCase {
  const char* what;
  std::function<void(BoardConfig&)> configure;
  NTSTATUS status;
};

class StartFailure : public DriverRig, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFailure, FailsWithAClearStatusAndRemovalReleasesWhatWasTaken) {
  BoardConfig config;
  GetParam().configure(config);
  const int slot = Plug(config);
  ASSERT_EQ(machine_->AddBoard(slot), STATUS_SUCCESS);
  EXPECT_EQ(machine_->StartBoard(slot), GetParam().status) << GetParam().what;
  EXPECT_EQ(machine_->StartBoard(slot), STATUS_INVALID_PARAMETER) << "a failed board can only be removed";
  EXPECT_EQ(machine_->RemoveBoard(slot), STATUS_SUCCESS);
}

CM_PARTIAL_RESOURCE_DESCRIPTOR Memory(ULONG64 start, ULONG length) { return Machine::MemoryResource(start, length); }
CM_PARTIAL_RESOURCE_DESCRIPTOR Interrupt() {
  return Machine::InterruptResource(0, CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE, CmResourceShareShared);
}

INSTANTIATE_TEST_SUITE_P(
    Resources, StartFailure,
    ::testing::Values(
        StartCase{"a 2 MiB and a 64 MiB region",
                  [](BoardConfig& c) {
                    c.resources = Resources{Memory(Machine::RegionAddress(0, 0), 0x200000),
                                    Memory(Machine::RegionAddress(0, 1), 0x4000000), Interrupt()};
                  },
                  STATUS_DEVICE_CONFIGURATION_ERROR},
        StartCase{"no aperture",
                  [](BoardConfig& c) { c.resources = Resources{Memory(Machine::RegionAddress(0, 0), 0x100000), Interrupt()}; },
                  STATUS_DEVICE_CONFIGURATION_ERROR},
        StartCase{"only an interrupt", [](BoardConfig& c) { c.resources = Resources{Interrupt()}; },
                  STATUS_DEVICE_CONFIGURATION_ERROR},
        StartCase{"no partial descriptors",
                  [](BoardConfig& c) { c.resources = Resources{}; },
                  STATUS_DEVICE_CONFIGURATION_ERROR},
        StartCase{"no interrupt",
                  [](BoardConfig& c) {
                    c.resources = Resources{Memory(Machine::RegionAddress(0, 0), 0x100000),
                                    Memory(Machine::RegionAddress(0, 1), 0x4000000)};
                  },
                  STATUS_DEVICE_CONFIGURATION_ERROR},
        StartCase{"no bus interface", [](BoardConfig& c) { c.busInterfaceAvailable = false; }, STATUS_NOT_SUPPORTED},
        StartCase{"no DMA adapter", [](BoardConfig& c) { c.dmaAdapterAvailable = false; },
                  STATUS_INSUFFICIENT_RESOURCES},
        StartCase{"an interrupt vector that no line serves",
                  [](BoardConfig& c) {
                    CM_PARTIAL_RESOURCE_DESCRIPTOR interrupt = Interrupt();
                    interrupt.u.Interrupt.Vector = 0xEE;
                    c.resources = Resources{Memory(Machine::RegionAddress(0, 0), 0x100000),
                                    Memory(Machine::RegionAddress(0, 1), 0x4000000), interrupt};
                  },
                  STATUS_INVALID_PARAMETER}),
    ByWhat());

TEST_F(Lifecycle, TheFirstOfTwoOneMiBRegionsIsTheRegisterRegion) {
  const ULONG64 unbacked = 0x7000000000ULL;
  BoardConfig config;
  config.resources = Resources{Memory(unbacked, 0x100000), Memory(Machine::RegionAddress(0, 0), 0x100000),
                       Memory(Machine::RegionAddress(0, 1), 0x4000000), Interrupt()};
  PlugAndStart(config);
  EXPECT_EQ(machine_->MappedIoSpace(), (std::vector<ULONG64>{unbacked, Machine::RegionAddress(0, 1)}));
}

struct ModeCase {
  const char* what;
  USHORT flags;
  UCHAR share;
  int mode;
  bool shared;
};

class InterruptMode : public DriverRig, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(InterruptMode, IsLatchedOnlyForExactlyTheLatchedFlag) {
  const ModeCase& c = GetParam();
  BoardConfig config;
  config.resources = Resources{Memory(Machine::RegionAddress(0, 0), 0x100000),
                               Memory(Machine::RegionAddress(0, 1), 0x4000000),
                               Machine::InterruptResource(0, c.flags, c.share)};
  const int slot = PlugAndStart(config);
  EXPECT_EQ(machine_->Interrupts(slot).mode, c.mode) << c.what;
  EXPECT_EQ(machine_->Interrupts(slot).shared, c.shared) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, InterruptMode,
    ::testing::Values(ModeCase{"level sensitive", CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE, CmResourceShareShared,
                               LevelSensitive, true},
                      ModeCase{"latched", CM_RESOURCE_INTERRUPT_LATCHED, CmResourceShareDeviceExclusive, Latched,
                               false},
                      ModeCase{"latched with another flag", CM_RESOURCE_INTERRUPT_LATCHED | 0x4,
                               CmResourceShareDriverExclusive, LevelSensitive, false}),
    ByWhat());

TEST_F(Lifecycle, StopAndStartMapAgainAndKeepNumberAndValue) {
  const int slot = PlugAndStart();
  auto file = Open(0);
  const ULONG word = 0xC0FFEE00;
  ULONG_PTR bytes = 0;
  ASSERT_EQ(file->Write(0x00100000, &word, 4, &bytes), STATUS_SUCCESS);

  ASSERT_EQ(machine_->StopBoard(slot), STATUS_SUCCESS);
  const kernel::ObjectCounts stopped = kernel::CurrentObjectCounts();
  EXPECT_EQ(stopped.ioMappings, 0);
  EXPECT_EQ(stopped.interrupts, 0);
  EXPECT_EQ(stopped.dmaAdapters, 0);
  EXPECT_EQ(stopped.busInterfaceReferences, 0);
  ULONG read = 0;
  EXPECT_EQ(file->Read(0x00100000, &read, 4, &bytes), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(machine_->QueryDeviceDword(slot, "Board_number"), 0u);

  ASSERT_EQ(machine_->StartBoard(slot), STATUS_SUCCESS);
  EXPECT_EQ(kernel::CurrentObjectCounts().ioMappings, 2);
  EXPECT_EQ(kernel::CurrentObjectCounts().interrupts, 1);
  ASSERT_EQ(file->Read(0x00100000, &read, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(read, word);
  EXPECT_EQ(machine_->QueryDeviceDword(slot, "Board_number"), 0u);

  ASSERT_EQ(machine_->RestartBoard(slot), STATUS_SUCCESS);
  ASSERT_EQ(file->Read(0x00100000, &read, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(read, word);
}

// A stop (the restart of a board reset) that comes while a transfer is in
// flight and another waits behind it: the stop waits for the one in flight,
// fails the waiting one, and only then lets go of the hardware. Released
// first, the interrupt of the transfer in flight would find nobody, the
// transfer would never complete, and every later request would wait behind
// it for ever.
TEST_F(Lifecycle, AStopDuringATransferEndsItAndTheQueuedOneBeforeReleasingTheHardware) {
  const int slot = PlugAndStart();
  auto first = Open(0);
  auto second = Open(0);
  Board(slot).Memory().Write32(0x00100000, 0x600DF00D);
  Board(slot).Engine().HoldSignals(true);
  std::uint32_t inFlight = 0;
  std::uint32_t queued = 0;
  auto flying = first->StartRead(0x00100000, &inFlight, 4);
  ASSERT_TRUE(test::Eventually([&] { return Board(slot).Engine().PiecesRun() == 1; }));
  auto waiting = second->StartRead(0x00100000, &queued, 4);

  std::thread stop([&] { EXPECT_EQ(machine_->RestartBoard(slot), STATUS_SUCCESS); });
  // The piece ends only now, while the stop waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Board(slot).Engine().HoldSignals(false);
  stop.join();

  ULONG_PTR bytes = 0;
  EXPECT_EQ(flying->Wait(&bytes), STATUS_SUCCESS);
  EXPECT_EQ(inFlight, 0x600DF00Du);
  // Failed by the stop, or, on a machine so busy that the stop came only
  // after the piece ended, served before it: either way it ends.
  const NTSTATUS second_status = waiting->Wait(&bytes);
  if (second_status == STATUS_SUCCESS) {
    EXPECT_EQ(queued, 0x600DF00Du);
  } else {
    EXPECT_EQ(second_status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(bytes, 0u);
  }

  // The restarted board serves the next request.
  std::uint32_t after = 0;
  ASSERT_EQ(first->Read(0x00100000, &after, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(after, 0x600DF00Du);
}

// Stops of a board whose engine does not signal the end of the transfer in
// flight, with the stop's wait for it cut to 50 ms.
class ShortDrainRig : public DriverRig {
 protected:
  void SetUp() override {
    tk40912pci::DrainWait = 50LL * 10000;
    DriverRig::SetUp();
  }
  void TearDown() override {
    DriverRig::TearDown();
    tk40912pci::DrainWait = tk40912pci::kDrainWait;
  }
};

enum class LetGo { WhileStopped, AfterTheStart };
struct KeptEndCase {
  const char* what;
  LetGo when;
};

class EndNeverSignalled : public ShortDrainRig, public ::testing::WithParamInterface<KeptEndCase> {};

// The stop gives up on the transfer after its bound: the transfer is failed
// (not left pending for ever), the one queued behind it too, and its map
// registers are back before the adapter goes. The end the board kept comes
// only after that, while the board is stopped or once it is started again,
// and must not pass for the end of the next transfer.
TEST_P(EndNeverSignalled, TheStopFailsTheTransferAndTheQueueAndTheBoardServesAfterAStart) {
  const int slot = PlugAndStart();
  auto first = Open(0);
  auto second = Open(0);
  Board(slot).Memory().Write32(0x00100000, 0x600DF00D);
  Board(slot).Engine().HoldSignals(true);
  std::uint32_t inFlight = 0;
  std::uint32_t queued = 0;
  auto flying = first->StartRead(0x00100000, &inFlight, 4);
  ASSERT_TRUE(test::Eventually([&] { return Board(slot).Engine().PiecesRun() == 1; }));
  auto waiting = second->StartRead(0x00100000, &queued, 4);

  ASSERT_EQ(machine_->StopBoard(slot), STATUS_SUCCESS);
  ULONG_PTR bytes = 1;
  // The machine itself gives up on a request the driver keeps with STATUS_IO_TIMEOUT.
  EXPECT_EQ(flying->Wait(&bytes), STATUS_DEVICE_NOT_READY) << "the transfer in flight is failed by the stop";
  EXPECT_EQ(bytes, 0u);
  bytes = 1;
  EXPECT_EQ(waiting->Wait(&bytes), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(kernel::TakeViolations(), std::vector<std::string>{}) << "nothing held when the adapter was put";
  EXPECT_EQ(kernel::CurrentObjectCounts().dmaAdapters, 0);
  EXPECT_EQ(kernel::CurrentObjectCounts().interrupts, 0);

  if (GetParam().when == LetGo::WhileStopped) Board(slot).Engine().HoldSignals(false);
  ASSERT_EQ(machine_->StartBoard(slot), STATUS_SUCCESS);
  if (GetParam().when == LetGo::AfterTheStart) {
    Board(slot).Engine().HoldSignals(false);
    ASSERT_TRUE(test::Eventually([&] { return machine_->Interrupts(slot).claimed == 1; }))
        << "the late end is claimed and cleared";
  }

  Board(slot).Memory().Write32(0x00100000, 0x0DDBA11u);
  std::uint32_t after = 0;
  ASSERT_EQ(first->Read(0x00100000, &after, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(after, 0x0DDBA11u);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(Board(slot).Engine().PiecesRun(), 2u);
}

INSTANTIATE_TEST_SUITE_P(KeptEnd, EndNeverSignalled,
                         ::testing::Values(KeptEndCase{"let go while stopped", LetGo::WhileStopped},
                                           KeptEndCase{"let go after the start", LetGo::AfterTheStart}),
                         ByWhat());

using LateEnd = ShortDrainRig;

// The board's end of the piece comes around the moment the stop gives up on
// it, a little earlier or later each round: before the stop takes the
// transfer the DPC completes it, after that the stop fails it, the service
// routine clears the late end, or the next start does. The transfer ends
// exactly once either way (a second completion or a touch of its freed map
// registers shows as a violation), and the board serves the next request.
TEST_F(LateEnd, AnEndThatComesAsTheStopGivesUpEndsTheTransferOnce) {
  const int slot = PlugAndStart();
  auto file = Open(0);
  constexpr int kRounds = 21;
  for (int round = 0; round < kRounds; ++round) {
    Board(slot).Memory().Write32(0x00100000, 0xA5000000u + static_cast<std::uint32_t>(round));
    Board(slot).Engine().HoldSignals(true);
    std::uint32_t word = 0;
    auto flying = file->StartRead(0x00100000, &word, 4);
    ASSERT_TRUE(test::Eventually([&] { return Board(slot).Engine().PiecesRun() == 2u * round + 1; }));
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40 + round));
      Board(slot).Engine().HoldSignals(false);
    });
    const NTSTATUS stopped = machine_->StopBoard(slot);
    late.join();
    ASSERT_EQ(stopped, STATUS_SUCCESS) << "round " << round;

    ULONG_PTR bytes = 0;
    const NTSTATUS status = flying->Wait(&bytes);
    if (status == STATUS_SUCCESS) {
      EXPECT_EQ(bytes, 4u) << "round " << round;
      EXPECT_EQ(word, 0xA5000000u + static_cast<std::uint32_t>(round)) << "round " << round;
    } else {
      EXPECT_EQ(status, STATUS_DEVICE_NOT_READY) << "round " << round;
      EXPECT_EQ(bytes, 0u) << "round " << round;
    }

    ASSERT_EQ(machine_->StartBoard(slot), STATUS_SUCCESS) << "round " << round;
    std::uint32_t after = 0;
    ASSERT_EQ(file->Read(0x00100000, &after, 4, &bytes), STATUS_SUCCESS) << "round " << round;
    EXPECT_EQ(after, 0xA5000000u + static_cast<std::uint32_t>(round)) << "round " << round;
    ASSERT_EQ(kernel::TakeViolations(), std::vector<std::string>{}) << "round " << round;
  }
}

TEST_F(Lifecycle, RemovalDeletesTheValueTheLinkAndEverythingHeld) {
  const int slot = PlugAndStart();
  { auto file = Open(0); }
  ASSERT_EQ(machine_->RemoveBoard(slot), STATUS_SUCCESS);
  EXPECT_EQ(machine_->QueryDeviceDword(slot, "Board_number"), std::nullopt);
  std::unique_ptr<DeviceFile> file;
  EXPECT_EQ(machine_->OpenDevice(LinkName(0), &file), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(machine_->OpenDevice("\\Device\\tk40912pci00", &file), STATUS_OBJECT_NAME_NOT_FOUND);
  const kernel::ObjectCounts counts = kernel::CurrentObjectCounts();
  EXPECT_EQ(counts.ioMappings, 0);
  EXPECT_EQ(counts.interrupts, 0);
  EXPECT_EQ(counts.dmaAdapters, 0);
  EXPECT_EQ(counts.busInterfaceReferences, 0);
  EXPECT_EQ(machine_->UnloadDriver(), STATUS_SUCCESS) << "no device of the driver is left";
}

TEST_F(Lifecycle, StopThenRemovalReleasesNothingTwice) {
  const int slot = PlugAndStart();
  ASSERT_EQ(machine_->StopBoard(slot), STATUS_SUCCESS);
  ASSERT_EQ(machine_->RemoveBoard(slot), STATUS_SUCCESS);
  // A second release would show as a violation or a negative count at tear-down.
}

TEST_F(Lifecycle, AHandleOpenDuringRemovalFailsItsRequestsCleanly) {
  const int slot = PlugAndStart();
  auto file = Open(0);
  ASSERT_EQ(machine_->RemoveBoard(slot), STATUS_SUCCESS);
  ULONG word = 0;
  ULONG_PTR bytes = 1;
  EXPECT_EQ(file->Read(0x00100000, &word, 4, &bytes), STATUS_DELETE_PENDING);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(Lifecycle, AnyNumberOfHandlesMayBeOpen) {
  PlugAndStart();
  auto first = Open(0);
  auto second = Open(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Close(), STATUS_SUCCESS);
  EXPECT_EQ(second->Close(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace tk::test
