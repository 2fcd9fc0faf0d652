#include "firmware/board_firmware.h"

#include "tk40912/board_map.h"

namespace tk::sim::firmware {

BoardFirmware::BoardFirmware(hw::BusMemory& memory, const FirmwareConfig& config)
    : memory_(memory), config_(config) {}

BoardFirmware::~BoardFirmware() { Stop(); }

void BoardFirmware::Attach(hw::WindowDecoder& decoder) {
  decoder.Claim(TK_RESET_REGISTER, 4, [this](std::uint32_t address) { HostWrote(address); });
}

void BoardFirmware::SetResetHook(std::function<void()> hook) { resetHook_ = std::move(hook); }

void BoardFirmware::Publish() {
  memory_.Write32(TK_EXCHANGE_CENTRAL + TK_XB_FIRMWARE_VERSION, config_.versionMajor);
  memory_.Write32(TK_EXCHANGE_CENTRAL + TK_XB_FIRMWARE_VERSION + 4, config_.versionMinor);
  memory_.Write32(TK_EXCHANGE_CENTRAL + TK_XB_SERIAL_NUMBER, config_.serialNumber);
}

void BoardFirmware::PowerOn() {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_) return;
  Publish();
  if (!config_.readyNeverSet) memory_.Write32(TK_READY_WORD, TK_READY_PATTERN);
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void BoardFirmware::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_) return;
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  running_ = false;
}

void BoardFirmware::HostWrote(std::uint32_t address) {
  if ((address & ~3u) != TK_RESET_REGISTER) return;
  bool began;
  {
    std::lock_guard<std::mutex> guard(lock_);
    began = CheckResetRegister();
  }
  if (began) FinishReset();
  wake_.notify_all();
}

std::uint32_t BoardFirmware::ResetsSeen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return resets_;
}

// A reset lasts until its time is up and the ready word is back: the
// firmware thread may publish it a little after that time, and nobody must
// see the board answering before it is ready.
bool BoardFirmware::Resetting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::chrono::steady_clock::now() < resetEndsAt_ || readyAt_.has_value();
}

bool BoardFirmware::CheckResetRegister() {
  if (memory_.Read32(TK_RESET_REGISTER) != TK_RESET_REQUEST) return false;
  memory_.Write32(TK_RESET_REGISTER, 0);  // the request is taken
  BeginReset();
  return true;
}

void BoardFirmware::BeginReset() {
  ++resets_;
  trace::Instant(track_, "board reset", {{"resets", resets_}});
  memory_.Write32(TK_READY_WORD, 0);
  resetEndsAt_ = std::chrono::steady_clock::now() + config_.readyDelay;
  if (config_.readyNeverSet) {
    readyAt_.reset();
  } else {
    readyAt_ = std::chrono::steady_clock::now() + config_.readyDelay;
  }
}

// Runs without lock_: stopping the cores waits for their threads, and a core
// may itself be writing a word that the firmware watches.
void BoardFirmware::FinishReset() {
  if (resetHook_) resetHook_();
  for (unsigned block = 0; block < TK_CORE_COUNT; ++block) {
    memory_.Write32(tk_exchange_block_at(block) + TK_XB_STATUS, 0);
    // A fault record belongs to a program that the reset has ended.
    memory_.Write32(tk_exchange_block_at(block) + TK_XB_FAULT_TAG, 0);
    // So does the number of its start: a host that waits for it learns so.
    memory_.Write32(tk_exchange_block_at(block) + TK_XB_RUN_ID, 0);
  }
}

void BoardFirmware::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!stop_) {
    if (CheckResetRegister()) {
      lock.unlock();
      FinishReset();
      lock.lock();
      continue;
    }
    if (readyAt_ && std::chrono::steady_clock::now() >= *readyAt_) {
      readyAt_.reset();
      Publish();
      memory_.Write32(TK_READY_WORD, TK_READY_PATTERN);
    }
    auto until = std::chrono::steady_clock::now() + config_.pollInterval;
    if (readyAt_ && *readyAt_ < until) until = *readyAt_;
    wake_.wait_until(lock, until);
  }
}

}  // namespace tk::sim::firmware
