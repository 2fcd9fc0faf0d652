/*
 * Finds boards by listing the present devices of one setup class and keeping those whose first
 * hardware identifier starts with the board's prefix. Both public functions go through
 * PresentBoardsOfClass and then IsBoard: one counts the matches, the other reads each match's
 * number until the wanted one turns up. Nothing is kept between calls, so each call enumerates
 * afresh.
 */
#include "board_enumeration.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "device_contract.h"
#include "platform/device_registry.h"

namespace tk {
namespace {

// The identifier starts with the board's prefix, compared without case.
bool IsBoard(const std::string& hardware_id) {
  const size_t length = std::strlen(kHardwareIdPrefix);
  if (hardware_id.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    // The casts matter because toupper is undefined for a negative char other than EOF.
    if (std::toupper(static_cast<unsigned char>(hardware_id[i])) !=
        std::toupper(static_cast<unsigned char>(kHardwareIdPrefix[i]))) {
      return false;
    }
  }
  return true;
}

// The class's present devices. `class_found` is false when no class of the
// name exists; a name that several classes share is a failure.
bool PresentBoardsOfClass(std::vector<platform::DeviceInfo>& devices, bool& class_found) {
  std::vector<platform::ClassGuid> classes;
  if (!platform::NtSuccess(platform::ClassGuidsFromName(kDeviceClassName, classes))) return false;
  if (classes.size() > 1) return false;
  class_found = !classes.empty();
  // A missing class is a success with an empty list, so CountPcieBoards reports 0 boards while
  // FindBoardInstance returns false.
  if (!class_found) return true;
  return platform::NtSuccess(platform::PresentDevices(classes.front(), devices));
}

}  // namespace

bool CountPcieBoards(uint32_t& count) {
  std::vector<platform::DeviceInfo> devices;
  bool class_found = false;
  if (!PresentBoardsOfClass(devices, class_found)) return false;
  uint32_t boards = 0;
  for (const auto& device : devices) {
    if (device.hardware_ids.empty()) return false;  // its identifier cannot be read
    if (IsBoard(device.hardware_ids.front())) ++boards;
  }
  // Stored only after the whole list was read, so a failure part-way leaves the caller's count
  // untouched.
  count = boards;
  return true;
}

bool FindBoardInstance(uint32_t board_number, std::string& instance_id) {
  std::vector<platform::DeviceInfo> devices;
  bool class_found = false;
  if (!PresentBoardsOfClass(devices, class_found) || !class_found) return false;
  for (const auto& device : devices) {
    if (device.hardware_ids.empty()) return false;
    if (!IsBoard(device.hardware_ids.front())) continue;
    platform::RegistryValue value;
    if (!platform::NtSuccess(platform::QueryDeviceValue(device.instance_id, kBoardNumberValue, value))) {
      return false;
    }
    // The number must be exactly four bytes, taken in host byte order. A board whose number cannot
    // be read ends the search, even if a later one would match.
    if (value.data.size() != 4) return false;
    uint32_t number = 0;
    std::memcpy(&number, value.data.data(), 4);
    if (number == board_number) {
      instance_id = device.instance_id;
      return true;
    }
  }
  return false;
}

}  // namespace tk
