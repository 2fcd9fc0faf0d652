// A machine with tk40912pci loaded and simulated boards plugged in, for tests
// that act as the I/O manager and the Plug and Play manager. Every test ends
// with no violation recorded and nothing of the kernel's left held.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "hw/board_function.h"
#include "tk40912pci/tk40912pci.h"
#include "tk_kernel/diagnostics.h"
#include "tk_kernel/machine.h"

namespace tk::test {

using kernel::BoardConfig;
using kernel::DeviceFile;
using kernel::Machine;
using sim::hw::BoardFunction;

inline std::string LinkName(unsigned number) {
  char name[40];
  std::snprintf(name, sizeof name, "\\DosDevices\\tk40912pci%2.2u", number);
  return name;
}

class DriverRig : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::TakeViolations();
    Machine::Options options;
    options.requestTimeout = std::chrono::milliseconds(5000);
    machine_ = std::make_unique<Machine>(options);
    ASSERT_EQ(machine_->LoadDriver(DriverEntry, "tk40912pci"), STATUS_SUCCESS);
  }

  void TearDown() override {
    machine_.reset();
    boards_.clear();
    EXPECT_EQ(kernel::TakeViolations(), std::vector<std::string>{});
    const kernel::ObjectCounts counts = kernel::CurrentObjectCounts();
    EXPECT_EQ(counts.poolBlocks, 0);
    EXPECT_EQ(counts.registryHandles, 0);
    EXPECT_EQ(counts.irps, 0);
    EXPECT_EQ(counts.mdls, 0);
    EXPECT_EQ(counts.ioMappings, 0);
    EXPECT_EQ(counts.dmaAdapters, 0);
    EXPECT_EQ(counts.interrupts, 0);
    EXPECT_EQ(counts.busInterfaceReferences, 0);
  }

  // Plugs a new simulated board; returns its slot.
  int Plug(BoardConfig config = {}) {
    boards_.push_back(std::make_unique<BoardFunction>());
    config.function = boards_.back().get();
    return machine_->PlugBoard(config);
  }

  int PlugAndStart(BoardConfig config = {}) {
    const int slot = Plug(config);
    EXPECT_EQ(machine_->AddBoard(slot), STATUS_SUCCESS);
    EXPECT_EQ(machine_->StartBoard(slot), STATUS_SUCCESS);
    return slot;
  }

  std::unique_ptr<DeviceFile> Open(unsigned number) {
    std::unique_ptr<DeviceFile> file;
    EXPECT_EQ(machine_->OpenDevice(LinkName(number), &file), STATUS_SUCCESS);
    return file;
  }

  BoardFunction& Board(int slot) { return *boards_.at(static_cast<size_t>(slot)); }

  std::vector<std::unique_ptr<BoardFunction>> boards_;  // outlive the machine
  std::unique_ptr<Machine> machine_;
};

}  // namespace tk::test
