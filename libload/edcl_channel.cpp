/*
 * Carries board transfers over an EDCL link. Reads and writes go through Transfer, which takes the
 * mutex and then runs the link call in Guarded, where an exception becomes a result code. Open and
 * Restart share OpenLink, which uses Guarded but not the mutex.
 */
#include "edcl_channel.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "device_contract.h"
#include "device_mutex_section.h"
#include "platform/standard_streams.h"
#include "platform/tick_count.h"

namespace tk {

namespace {

// Compared byte for byte with the exception's text, so it must match what the link throws; any
// other wording gives result 1 instead of 2.
constexpr const char* kNoAnswer = "WinEDCL: Fail to receive packet";

// Runs a link operation; exceptions end here.
int Guarded(const std::function<void()>& operation) {
  try {
    operation();
    return 0;
  } catch (const std::exception& error) {
    return EdclFailureResult(error.what());
  } catch (...) {
    return 1;
  }
}

}  // namespace

int EdclFailureResult(const char* message) { return std::strcmp(message, kNoAnswer) == 0 ? 2 : 1; }

EdclChannel::EdclChannel(const EdclEndpoints& endpoints, SleepFunction sleep)
    : endpoints_(endpoints), sleep_(std::move(sleep)) {
  // Calling an empty std::function throws, so Restart relies on this default.
  if (!sleep_) sleep_ = [](uint32_t milliseconds) { platform::Sleep(milliseconds); };
}

std::unique_ptr<EdclChannel> EdclChannel::Open(const EdclEndpoints& endpoints, SleepFunction sleep) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<EdclChannel> channel(new EdclChannel(endpoints, std::move(sleep)));
  if (channel->OpenLink() != 0) return nullptr;
  if (!channel->mutex_.Open(kDeviceMutexName)) return nullptr;  // the link closes with the channel
  return channel;
}

int EdclChannel::OpenLink() {
  // The capture's descriptors must not take a closed standard stream's number.
  platform::ReserveStandardStreams();
  return Guarded([this] {
    link_.Open(endpoints_.host_mac, endpoints_.host_port, endpoints_.board_mac, endpoints_.board_port);
  });
}

int EdclChannel::Transfer(const std::function<void()>& operation) {
  DeviceMutexSection transaction(mutex_);
  if (!transaction.held()) return 1;
  return Guarded(operation);
}

int EdclChannel::ReadWord(uint32_t address, uint32_t& value) {
  uint32_t word = 0;
  const int result = Transfer([&] { link_.ReadBlock(address, &word, 4); });
  // A failed read leaves the caller's value as it was.
  if (result == 0) value = word;
  return result;
}

int EdclChannel::WriteWord(uint32_t address, uint32_t value) {
  return Transfer([&] { link_.WriteBlock(address, &value, 4); });
}

int EdclChannel::ReadBlock(uint32_t address, void* buffer, uint32_t bytes) {
  return Transfer([&] { link_.ReadBlock(address, buffer, bytes); });
}

int EdclChannel::WriteBlock(uint32_t address, const void* buffer, uint32_t bytes) {
  return Transfer([&] { link_.WriteBlock(address, buffer, bytes); });
}

int EdclChannel::InOneTransaction(const std::function<int()>& body) {
  DeviceMutexSection transaction(mutex_);
  // The body runs outside Guarded, so an exception from it passes on to the caller; the section's
  // destructor still releases the mutex.
  return transaction.held() ? body() : 1;
}

int EdclChannel::Restart() {
  link_.Close();
  sleep_(kReopenPauseMs);
  // The endpoints are kept and mutex_ stays open, so a failed attempt can be followed by another
  // Restart.
  return OpenLink();
}

}  // namespace tk
