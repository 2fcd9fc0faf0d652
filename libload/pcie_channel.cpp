/*
 * Moves words and blocks between the host and a PCIe board through the driver's device. A word
 * takes two control requests, one that sets the aperture base and one that accesses the offset
 * within it, while a block is a single positioned read or write. Each transfer holds the mutex
 * from its first request to its last, because the aperture base is state that other users of the
 * device can change. The transfers and the restart return 0 for success and 1 for failure.
 */
#include "pcie_channel.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "board_enumeration.h"
#include "device_contract.h"
#include "device_mutex_section.h"
#include "platform/device_registry.h"

namespace tk {

namespace {

// A view and not a copy: the words must outlive the request that uses the span, and they go out in
// the host's byte order.
std::span<const uint8_t> Bytes(const uint32_t* words, size_t count) {
  return {reinterpret_cast<const uint8_t*>(words), 4 * count};
}

}  // namespace

std::unique_ptr<PcieChannel> PcieChannel::Open(uint32_t board_number) {
  char path[32];
  const int length = std::snprintf(path, sizeof path, kDevicePathFormat, board_number);
  // snprintf returns the length the full text would have, so a value of 32 or more means the path
  // was cut and would name the wrong device.
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) return nullptr;
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<PcieChannel> channel(new PcieChannel(board_number, path));
  if (!platform::NtSuccess(channel->device_.Open(channel->path_))) return nullptr;
  if (!channel->mutex_.Open(kDeviceMutexName)) return nullptr;  // the device closes with the channel
  return channel;
}

// The caller must hold the mutex, and keep it until its access through the aperture is done;
// otherwise another process could move the base in between.
bool PcieChannel::PointAperture(uint32_t address) {
  const uint32_t input[2] = {kApertureBaseRegister, address & kApertureBaseMask};
  return device_.Control(IOCTL_WRITE_REGISTER, Bytes(input, 2), {}).Succeeded();
}

int PcieChannel::ReadWord(uint32_t address, uint32_t& value) {
  DeviceMutexSection transaction(mutex_);
  if (!transaction.held() || !PointAperture(address)) return 1;
  const uint32_t offset = address & kApertureOffsetMask;
  uint32_t output = 0;
  const platform::IoStatus status = device_.Control(IOCTL_READ_APERTURE, Bytes(&offset, 1),
                                                    {reinterpret_cast<uint8_t*>(&output), 4});
  // A request can succeed and still return fewer than 4 bytes, so the count is checked too.
  // `value` changes only after a complete read.
  if (!status.Succeeded() || status.information != 4) return 1;
  value = output;
  return 0;
}

int PcieChannel::WriteWord(uint32_t address, uint32_t value) {
  DeviceMutexSection transaction(mutex_);
  if (!transaction.held() || !PointAperture(address)) return 1;
  const uint32_t input[2] = {address & kApertureOffsetMask, value};
  return device_.Control(IOCTL_WRITE_APERTURE, Bytes(input, 2), {}).Succeeded() ? 0 : 1;
}

int PcieChannel::ReadBlock(uint32_t address, void* buffer, uint32_t bytes) {
  DeviceMutexSection transaction(mutex_);
  if (!transaction.held()) return 1;
  const platform::IoStatus status = device_.ReadAt(address, {static_cast<uint8_t*>(buffer), bytes});
  // A short transfer counts as failure, though part of the buffer may already have been filled.
  return status.Transferred() == bytes ? 0 : 1;
}

int PcieChannel::WriteBlock(uint32_t address, const void* buffer, uint32_t bytes) {
  DeviceMutexSection transaction(mutex_);
  if (!transaction.held()) return 1;
  const platform::IoStatus status = device_.WriteAt(address, {static_cast<const uint8_t*>(buffer), bytes});
  return status.Transferred() == bytes ? 0 : 1;
}

int PcieChannel::WriteBlockFromFile(uint32_t address, int descriptor, uint64_t position, uint32_t bytes) {
  DeviceMutexSection transaction(mutex_);
  if (!transaction.held()) return 1;
  const platform::IoStatus status = device_.WriteAtFromFile(address, descriptor, position, bytes);
  return status.Transferred() == bytes ? 0 : 1;
}

int PcieChannel::InOneTransaction(const std::function<int()>& body) {
  DeviceMutexSection transaction(mutex_);
  // The body's own result is passed on, so a 1 can come from the body or from a mutex that was not
  // obtained.
  return transaction.held() ? body() : 1;
}

int PcieChannel::Restart() {
  std::string instance_id;
  // Looked up before anything is closed, so a board that is not found leaves the channel open as
  // it was.
  if (!FindBoardInstance(board_number_, instance_id)) return 1;
  // Under the lock of every transfer: no other process's transfer is in
  // flight while the device stops and starts again.
  DeviceMutexSection transaction(mutex_);
  // The channel's own handle must go first, since an open handle can keep Windows from stopping
  // the device. If the restart or the reopening then fails, the channel is left without an open
  // device.
  if (!platform::NtSuccess(device_.Close())) return 1;
  if (!platform::NtSuccess(platform::RestartDevice(instance_id))) return 1;
  return platform::NtSuccess(device_.Open(path_)) ? 0 : 1;
}

}  // namespace tk
