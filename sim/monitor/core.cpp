#include "monitor/core.h"

#include <exception>

namespace tk::sim::monitor {
namespace {

// Instructions (blocks, for an ARM core) per slice: long enough to cost
// nothing, short enough that a stop is seen within a millisecond or so.
constexpr std::uint64_t kSliceBudget = 1u << 16;

// The core whose thread this is: a stop requested from it must not wait for itself.
thread_local const Core* tCurrentCore = nullptr;

}  // namespace

Core::Core(cores::CoreId id, ModelFactory factory, FaultSink faults)
    : id_(id), factory_(std::move(factory)), faults_(std::move(faults)), thread_([this] { Run(); }) {}

Core::~Core() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
    if (model_ != nullptr) model_->Interrupt();
  }
  changed_.notify_all();
  thread_.join();
}

bool Core::Start(std::uint32_t entry) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == CoreState::Running || startPending_) return false;
    entry_ = entry;
    startPending_ = true;
    stopPending_ = false;
    // Running from the request on: a host that polls status right after the
    // start register never sees the core idle.
    state_ = CoreState::Running;
  }
  changed_.notify_all();
  return true;
}

void Core::RequestStop() {
  std::lock_guard<std::mutex> guard(lock_);
  startPending_ = false;
  if (state_ != CoreState::Running) return;
  stopPending_ = true;
  if (model_ != nullptr) model_->Interrupt();
  changed_.notify_all();
}

void Core::Stop() {
  RequestStop();
  if (tCurrentCore == this) return;
  std::unique_lock<std::mutex> lock(lock_);
  // A model may miss an interrupt that arrives just as its slice begins: ask again.
  while (!changed_.wait_for(lock, std::chrono::milliseconds(5), [this] { return state_ != CoreState::Running; })) {
    if (model_ != nullptr) model_->Interrupt();
  }
}

CoreState Core::State() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

bool Core::WaitUntilStopped(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, timeout, [this] { return state_ != CoreState::Running; });
}

void Core::Run() {
  tCurrentCore = this;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || startPending_ || stopPending_; });
    if (quit_) break;
    if (stopPending_ && !startPending_) {
      // A stop that arrived between a start request and its run.
      stopPending_ = false;
      state_ = CoreState::Idle;
      changed_.notify_all();
      continue;
    }
    startPending_ = false;
    const std::uint32_t entry = entry_;
    lock.unlock();
    RunProgram(entry);
    lock.lock();
  }
  state_ = CoreState::Idle;
  changed_.notify_all();
}

void Core::RunProgram(std::uint32_t entry) {
  std::unique_ptr<cores::CoreModel> model;
  CoreState outcome = CoreState::Idle;
  cores::CoreFault fault;
  bool faulted = false;
  try {
    model = factory_(id_);
    model->Prepare(entry);
  } catch (const std::exception& error) {
    fault.pc = entry;
    fault.address = entry;
    fault.cause = std::string("the core could not be prepared: ") + error.what();
    faulted = true;
  }
  if (!faulted) {
    std::unique_lock<std::mutex> lock(lock_);
    model_ = model.get();
    if (stopPending_ || quit_) model_->Interrupt();
    for (;;) {
      if (stopPending_ || quit_) break;
      lock.unlock();
      const cores::SliceResult slice = model->RunSlice(kSliceBudget);
      lock.lock();
      if (slice.end == cores::SliceEnd::Running) continue;
      if (slice.end == cores::SliceEnd::Waiting) {
        changed_.wait_for(lock, slice.pause, [this] { return stopPending_ || quit_; });
        continue;
      }
      if (slice.end == cores::SliceEnd::Halted) {
        outcome = CoreState::Halted;
      } else {
        outcome = CoreState::Faulted;
        fault = slice.fault;
        faulted = true;
      }
      break;
    }
    model_ = nullptr;
  } else {
    outcome = CoreState::Faulted;
  }
  // The fault line is written before the state changes, so whoever waits for
  // the core to stop finds the reason already told.
  if (faulted) faults_(id_, fault);
  model.reset();
  std::lock_guard<std::mutex> guard(lock_);
  state_ = stopPending_ ? CoreState::Idle : outcome;
  stopPending_ = false;
  changed_.notify_all();
}

}  // namespace tk::sim::monitor
