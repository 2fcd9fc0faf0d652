// An in-process board host for the load library's PCIe channel: serves one
// device with the driver's read/write and I/O-control contract over plain
// memory, and a registry with configurable devices.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "device_contract.h"
#include "platform/device_server.h"

namespace tk::test {

// Plays both the devices and the registry behind a DeviceServer, so the PCIe code under test goes
// through its normal open, transfer and control calls. The constructor puts the server's directory
// into the environment and lists one board numbered 0; tests then call Start and Publish before
// they open it. Block transfers index memory_ by their position, while aperture controls add the
// base last written to the aperture base register. Transfers and controls are logged before the
// failure switches are looked at, so a failed request still appears in log(). Handlers that touch
// memory, log or counters hold mutex_.
class FakeBoardHost : public platform::DeviceHandler, public platform::RegistryHandler {
 public:
  struct Request {
    std::string kind;  // "ioctl", "read", "write"
    uint32_t code_or_position;
    std::vector<uint32_t> words;  // ioctl input words, or the transfer length
    bool operator==(const Request&) const = default;
  };

  FakeBoardHost() : server_(*this, *this) {
    // The final 1 replaces a value left by an earlier host in the same process, so each test
    // reaches its own server.
    setenv(platform::kDeviceDirEnv, dir_.path().c_str(), 1);
    const platform::ClassGuid board_class{{1, 2, 3}};
    // Must come before AddDevice, which takes the new device's class from classes.front().
    classes.push_back({"Vectorium Accelerators", board_class});
    AddDevice("PCI\\VEN_5A3E&DEV_0001&SUBSYS_00000000", 0);
  }

  // The server's result tests true on failure, so it is inverted here to suit ASSERT_TRUE.
  bool Start() { return !server_.Start(Directory()); }
  bool Publish(const std::string& name) { return !server_.PublishDevice(name, this); }

  // A present device of the board class with a Board_number value.
  void AddDevice(const std::string& hardware_id, uint32_t number) {
    platform::DeviceInfo info;
    // The index makes the id unique as long as devices only grows: the constructor's board is
    // PCI\INSTANCE\0 and the next device PCI\INSTANCE\1.
    info.instance_id = "PCI\\INSTANCE\\" + std::to_string(devices.size());
    // An empty id leaves the list empty, which is how a test gets a present device without a
    // hardware id.
    if (!hardware_id.empty()) info.hardware_ids.push_back(hardware_id);
    devices.push_back({classes.front().second, info});
    platform::RegistryValue value{platform::kRegDword, std::vector<uint8_t>(4)};
    std::memcpy(value.data.data(), &number, 4);
    values[info.instance_id] = value;
  }

  platform::IoStatus Create(platform::OpenDevice&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++creates_;
    return {platform::kStatusSuccess, 0};
  }
  platform::IoStatus Close(platform::OpenDevice&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closes_;
    return {platform::kStatusSuccess, 0};
  }
  platform::IoStatus Read(platform::OpenDevice&, uint64_t position, std::span<uint8_t> buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The log keeps the low 32 bits of the position; the memory access below uses all 64.
    log_.push_back({"read", static_cast<uint32_t>(position), {static_cast<uint32_t>(buffer.size())}});
    if (fail_transfers) return {platform::kStatusUnsuccessful, 0};
    // Bytes that were never written read as 0, because the map's operator[] creates them with that
    // value.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = memory_[position + i];
    // The buffer is filled completely and only the reported count shrinks: a 16-byte read with
    // short_by 4 reports 12.
    return {platform::kStatusSuccess, static_cast<uint32_t>(buffer.size()) - short_by};
  }
  platform::IoStatus Write(platform::OpenDevice&, uint64_t position, std::span<uint8_t> buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({"write", static_cast<uint32_t>(position), {static_cast<uint32_t>(buffer.size())}});
    if (fail_transfers) return {platform::kStatusUnsuccessful, 0};
    for (size_t i = 0; i < buffer.size(); ++i) memory_[position + i] = buffer[i];
    return {platform::kStatusSuccess, static_cast<uint32_t>(buffer.size())};
  }
  platform::IoStatus DeviceControl(platform::OpenDevice&, uint32_t code, std::span<uint8_t> buffer,
                                   uint32_t input_length, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> words(input_length / 4);
    std::memcpy(words.data(), buffer.data(), words.size() * 4);
    log_.push_back({"ioctl", code, words});
    if (fail_controls) return {platform::kStatusInvalidParameter, 0};
    // The base is kept for later controls and does not go into memory_. A write to another
    // register falls through to the refusal at the end.
    if (code == IOCTL_WRITE_REGISTER && words[0] == kApertureBaseRegister) {
      aperture_base_ = words[1];
      return {platform::kStatusSuccess, 0};
    }
    // With base 0x60000000 and offset 0x60048 this is 0x60060048. The 64-bit sum cannot wrap.
    const uint64_t address = uint64_t{aperture_base_} + words[0];
    if (code == IOCTL_READ_APERTURE) {
      uint32_t value = Word(address);
      // Only reads of the ready word are counted, since && stops at the address test. With
      // ready_at_read 3 the first two reads give 0, and the third and later ones give the stored
      // word.
      if (address == ready_word_address && ++ready_reads_ < ready_at_read) value = 0;
      std::memcpy(buffer.data(), &value, 4);
      return {platform::kStatusSuccess, 4};
    }
    if (code == IOCTL_WRITE_APERTURE) {
      // Low byte first, matching Word: 0xABCD is stored as CD, AB, 00, 00.
      for (uint32_t i = 0; i < 4; ++i) memory_[address + i] = static_cast<uint8_t>(words[1] >> (8 * i));
      return {platform::kStatusSuccess, 0};
    }
    return {platform::kStatusInvalidDeviceRequest, 0};
  }

  // Two entries of the same name give two GUIDs, and an unknown name gives an empty list with
  // success, not an error.
  platform::NtStatus ClassGuidsFromName(std::string_view name, std::vector<platform::ClassGuid>& guids) override {
    for (const auto& [class_name, guid] : classes) {
      if (class_name == name) guids.push_back(guid);
    }
    return platform::kStatusSuccess;
  }
  platform::NtStatus PresentDevices(const platform::ClassGuid& guid,
                                    std::vector<platform::DeviceInfo>& present) override {
    for (const auto& [device_class, info] : devices) {
      if (device_class == guid) present.push_back(info);
    }
    return platform::kStatusSuccess;
  }
  platform::NtStatus QueryDeviceValue(std::string_view instance_id, std::string_view name,
                                      platform::RegistryValue& value) override {
    auto it = values.find(std::string(instance_id));
    if (name != "Board_number" || it == values.end()) return platform::kStatusObjectNameNotFound;
    value = it->second;
    return platform::kStatusSuccess;
  }
  // Only records the id. Memory and the ready count stay as they were, so a word set before a
  // reset can be read after it.
  platform::NtStatus RestartDevice(std::string_view instance_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    restarts_.emplace_back(instance_id);
    return platform::kStatusSuccess;
  }

  // Takes no lock, because DeviceControl calls it while holding mutex_, which is not recursive.
  uint32_t Word(uint64_t address) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | memory_[address + static_cast<uint64_t>(i)];
    return value;
  }
  void SetWord(uint64_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < 4; ++i) memory_[address + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  std::vector<Request> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  int creates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return creates_;
  }
  int closes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
  }
  std::vector<std::string> restarts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
  }
  platform::DeviceDirectory Directory() const { return platform::DeviceDirectory(dir_.path(), {}); }

  std::vector<std::pair<std::string, platform::ClassGuid>> classes;
  std::vector<std::pair<platform::ClassGuid, platform::DeviceInfo>> devices;
  // Keyed by instance id; a test can overwrite an entry to give a device another Board_number.
  std::map<std::string, platform::RegistryValue> values;
  bool fail_transfers = false;
  bool fail_controls = false;
  uint32_t short_by = 0;  // reads report this many bytes less
  uint64_t ready_word_address = 0x110;
  int ready_at_read = 1;  // the ready word reads 0 before this read

 private:
  TempDir dir_;
  std::mutex mutex_;
  std::map<uint64_t, uint8_t> memory_;
  uint32_t aperture_base_ = 0;
  int ready_reads_ = 0;
  int creates_ = 0;
  int closes_ = 0;
  std::vector<Request> log_;
  std::vector<std::string> restarts_;
  // Declared last, so it is constructed after the state its handlers use and destroyed before it.
  platform::DeviceServer server_;
};

}  // namespace tk::test
