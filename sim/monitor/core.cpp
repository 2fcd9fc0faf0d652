#include "monitor/core.h"

#include <algorithm>
#include <exception>

#include "hw/timeline_tracks.h"
#include "tk40912/board_map.h"
#include "tk40912/rpc.h"

namespace tk::sim::monitor {
namespace {

// Instructions per slice of a model that counts them: long enough to cost
// nothing, short enough that a stop is seen within a millisecond or so.
constexpr std::uint64_t kSliceBudget = 1u << 16;

// The core whose thread this is: a stop requested from it must not wait for itself.
thread_local const Core* tCurrentCore = nullptr;

// A slice shorter than this between two waits for the same thing only
// looked whether the wait is over.
constexpr std::uint64_t kLookAgainNs = 200000;

// The length of [first, last], at most what 32 bits hold.
std::uint32_t SpanOf(std::uint32_t first, std::uint32_t last) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{last} - first + 1, 0xFFFFFFFFu));
}

// Cores are made board by board in the monitor's order: the count tells
// which board and which of its cores.
std::atomic<unsigned> gCoresMade{0};

unsigned NewCoreTrack(cores::CoreId id) {
  const unsigned made = gCoresMade.fetch_add(1);
  const unsigned board = made / TK_CORE_COUNT;
  const trace::Track track = hw::BoardTrack(board, hw::kFirstCoreTrack + made % TK_CORE_COUNT);
  trace::NameTrack(track, "board " + std::to_string(board) + " core " + id.Name() + (id.IsVx() ? " (VX)" : " (ARM)"));
  return track;
}

// A wait's span with what it waited for and where: the pc of the waiting
// instruction and, by kind, the barrier's offered word, the host I/O
// service, the sleep asked for or the address a `wfe` loop watched.
void TraceWait(trace::Track track, const cores::SliceResult& wait, std::uint64_t began, std::uint64_t ended) {
  const std::uint32_t pc = wait.waitPc;
  switch (wait.wait) {
    case TK_WAIT_BARRIER:
      trace::Span(track, wait.waitsFor, began, ended, {{"pc", pc}, {"offered", wait.waitValue}});
      return;
    case TK_WAIT_HOST_IO: {
      const char* service = tk_rpc_service_name(wait.waitValue);
      trace::Span(track, wait.waitsFor, began, ended,
                  {{"pc", pc}, {"service", service != nullptr ? service : "unknown"}, {"number", wait.waitValue}});
      return;
    }
    case TK_WAIT_SLEEP:
      trace::Span(track, wait.waitsFor, began, ended, {{"pc", pc}, {"asked_us", wait.waitValue}});
      return;
    default:
      if (wait.watched) {
        trace::Span(track, wait.waitsFor, began, ended, {{"pc", pc}, {"address", wait.waitValue}});
      } else {
        trace::Span(track, wait.waitsFor, began, ended, {{"pc", pc}});
      }
      return;
  }
}

}  // namespace

Core::Core(cores::CoreId id, ModelFactory factory, FaultSink faults)
    : id_(id),
      factory_(std::move(factory)),
      faults_(std::move(faults)),
      track_(NewCoreTrack(id)),
      thread_([this] { Run(); }) {}

Core::~Core() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
    if (running_ != nullptr) running_->Interrupt();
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
  if (running_ != nullptr) running_->Interrupt();
  changed_.notify_all();
}

void Core::Stop() {
  RequestStop();
  if (tCurrentCore == this) return;
  // A model keeps an interrupt that arrives between its slices for the next
  // one, so one request is enough.
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return state_ != CoreState::Running; });
}

void Core::Wake() {
  if (!waiting_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    woken_ = true;
  }
  changed_.notify_all();
}

void Core::Guard(std::uint32_t stackLimit, bool nullGuard) {
  // The program's own store, inside its slice: the model is this thread's.
  if (tCurrentCore != this || running_ == nullptr) return;
  running_->Guard(stackLimit, nullGuard);
}

CoreWhere Core::WhereStopped() const {
  CoreWhere where;
  where.wait = everStarted_ ? TK_WAIT_ENDED : TK_WAIT_IDLE;
  if (model_ != nullptr && everStarted_) {
    if (const cores::CoreDebug* debug = const_cast<cores::CoreModel&>(*model_).Debug()) where.pc = debug->ProgramCounter();
  }
  return where;
}

void Core::AskWhere(WhereAnswer answer) {
  CoreWhere where;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == CoreState::Running && !parked_ && !parking_) {
      // The core's thread answers between two slices.
      whereAsked_ = std::move(answer);
      if (running_ != nullptr) running_->Interrupt();
      changed_.notify_all();
      return;
    }
    where = WhereStopped();
    if (state_ == CoreState::Running) where.wait = TK_WAIT_NONE;  // parked for a debugger
  }
  answer(where);
}

void Core::AnswerWhere(std::unique_lock<std::mutex>& lock, const cores::CoreModel* model, std::uint32_t wait) {
  WhereAnswer answer = std::move(whereAsked_);
  whereAsked_ = nullptr;
  CoreWhere where;
  where.wait = wait;
  if (model != nullptr) {
    if (const cores::CoreDebug* debug = const_cast<cores::CoreModel*>(model)->Debug()) where.pc = debug->ProgramCounter();
  }
  lock.unlock();
  answer(where);
  lock.lock();
}

void Core::BuildModel() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    buildPending_ = true;
  }
  changed_.notify_all();
}

std::uint64_t Core::PublishedPc() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_ == nullptr || waiting_.load(std::memory_order_relaxed)) return 0;
  return running_->PublishedPc();
}

void Core::AskPc() {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_ != nullptr) running_->AskPc();
}

// A wait on the timeline runs from the end of a slice that waits to the
// start of the next slice that does real work: the short slices in between
// that only look again and wait for the same thing at the same place belong
// to the wait.
void Core::TraceSlice(const cores::SliceResult& slice, std::uint64_t sliceBegan) {
  const std::uint64_t now = trace::Now();
  const bool waits = slice.end == cores::SliceEnd::Waiting;
  const bool looked = waits && slice.waitsFor == waitSlice_.waitsFor && slice.waitPc == waitSlice_.waitPc &&
                      now - sliceBegan < kLookAgainNs;
  if (waitBegan_ != 0 && !looked) {
    TraceWait(track_, waitSlice_, waitBegan_, sliceBegan);
    waitBegan_ = 0;
  }
  if (waits && waitBegan_ == 0) {
    waitBegan_ = now;
    waitSlice_ = slice;
  }
}

void Core::Attach(CoreDebugger* debugger) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    debugger_ = debugger;
    holdPending_ = false;
    if (debugger == nullptr && (parked_ || parking_)) resume_ = Resume::Continue;
  }
  changed_.notify_all();
}

void Core::Hold() {
  std::lock_guard<std::mutex> guard(lock_);
  // A core on its way to the park needs no interrupt: one would stay with
  // the engine and cut its next step short.
  if (state_ != CoreState::Running || parked_ || parking_) return;
  holdPending_ = true;
  if (running_ != nullptr) running_->Interrupt();
  changed_.notify_all();
}

bool Core::Parked() const {
  std::lock_guard<std::mutex> guard(lock_);
  return parked_;
}

bool Core::WaitParked(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, timeout, [this] { return parked_ || (state_ != CoreState::Running && !startPending_); });
}

void Core::ResumeFromPark(Resume how) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A core on its way to the park (telling the debugger) takes it too: a
    // debugger that goes away meanwhile must not leave it parked.
    if (!parked_ && !parking_) return;
    resume_ = how;
  }
  changed_.notify_all();
}

bool Core::WithModel(const std::function<void(cores::CoreModel&)>& use) {
  std::lock_guard<std::mutex> guard(lock_);
  // A start request makes the state Running under this lock, and the thread
  // leaves a park only under it: the model stays the caller's until it returns.
  if ((state_ == CoreState::Running && !parked_) || model_ == nullptr) return false;
  use(*model_);
  return true;
}

void Core::DropTranslatedCode(std::uint32_t address, std::uint32_t length) {
  if (length == 0) return;
  const std::uint32_t last = length - 1 > 0xFFFFFFFFu - address ? 0xFFFFFFFFu : address + (length - 1);
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ != CoreState::Running || parked_) {
    if (model_ == nullptr) return;
    if (cores::CoreDebug* debug = model_->Debug()) debug->MemoryChanged(address, SpanOf(address, last));
    return;
  }
  // The engine may be inside its translated code: its own thread drops it
  // between two slices. Pending ranges merge into one that covers them.
  if (dropPending_) {
    dropBegin_ = std::min(dropBegin_, address);
    dropEnd_ = std::max(dropEnd_, last);
  } else {
    dropPending_ = true;
    dropBegin_ = address;
    dropEnd_ = last;
  }
  // A slice of translated code runs until it is interrupted; a core on its
  // way to the park runs none and drops the code before its next slice.
  if (running_ != nullptr && !parking_) running_->Interrupt();
  changed_.notify_all();
}

void Core::DropPendingCode(cores::CoreModel& model) {
  dropPending_ = false;
  if (cores::CoreDebug* debug = model.Debug()) debug->MemoryChanged(dropBegin_, SpanOf(dropBegin_, dropEnd_));
}

bool Core::OnCoreThread() { return tCurrentCore != nullptr; }

bool Core::EverStarted() const {
  std::lock_guard<std::mutex> guard(lock_);
  return everStarted_;
}

Core::Resume Core::Park(std::unique_lock<std::mutex>& lock, const HoldReason& reason) {
  CoreDebugger* debugger = debugger_;
  holdPending_ = false;
  if (debugger == nullptr) return Resume::Continue;
  // The debugger hears why before anyone sees the core parked: whoever waits
  // for the park (a hold of every core) then finds the stop already told,
  // and no resume can let the core go before its stop is known.
  parking_ = true;
  resume_ = Resume::None;
  lock.unlock();
  debugger->CoreParked(*this, reason);
  lock.lock();
  parking_ = false;
  parked_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return resume_ != Resume::None || stopPending_ || quit_; });
  parked_ = false;
  const Resume how = stopPending_ || quit_ ? Resume::None : resume_;
  resume_ = Resume::None;
  // A hold asked for while parked is already met.
  holdPending_ = false;
  changed_.notify_all();
  return how;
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
    changed_.wait(lock, [this] { return quit_ || startPending_ || stopPending_ || buildPending_; });
    if (quit_) break;
    if (buildPending_ && !startPending_ && !stopPending_) {
      buildPending_ = false;
      if (model_) continue;
      lock.unlock();
      std::unique_ptr<cores::CoreModel> built;
      try {
        built = factory_(id_);
      } catch (const std::exception&) {
        // The first start builds it again and tells why it cannot.
      }
      lock.lock();
      if (!model_) model_ = std::move(built);
      continue;
    }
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
  CoreState outcome = CoreState::Idle;
  cores::CoreFault fault;
  bool faulted = false;
  {
    // Prepare drops every translation: nothing is left to drop.
    std::lock_guard<std::mutex> guard(lock_);
    dropPending_ = false;
  }
  try {
    if (!model_) model_ = factory_(id_);
    model_->Prepare(entry);
  } catch (const std::exception& error) {
    fault.pc = entry;
    fault.address = entry;
    fault.cause = std::string("the core could not be prepared: ") + error.what();
    faulted = true;
  }
  // The program's run begins once its core is ready for it.
  const std::uint64_t began = trace::On() ? trace::Now() : 0;
  if (!faulted) {
    cores::CoreModel& model = *model_;
    std::unique_lock<std::mutex> lock(lock_);
    everStarted_ = true;
    Resume how = Resume::Continue;
    if (CoreDebugger* debugger = debugger_) {
      lock.unlock();
      const bool wait = debugger->ProgramStarting(*this, model);
      lock.lock();
      if (wait || holdPending_) how = Park(lock, {wait ? HoldReason::Kind::Entry : HoldReason::Kind::Held, {}, {}});
      if (how == Resume::None) stopPending_ = true;
    }
    running_ = &model;
    std::uint32_t wait = TK_WAIT_NONE;
    for (;;) {
      if (stopPending_ || quit_) break;
      if (whereAsked_) [[unlikely]] AnswerWhere(lock, &model, wait);
      if (dropPending_) [[unlikely]] DropPendingCode(model);
      if (holdPending_) [[unlikely]] {
        how = Park(lock, {});
        if (how == Resume::None) break;
        continue;
      }
      const bool step = how == Resume::Step;
      lock.unlock();
      const std::uint64_t sliceBegan = trace::On() ? trace::Now() : 0;
      const cores::SliceResult slice = step ? model.Step() : model.RunSlice(kSliceBudget);
      if (sliceBegan != 0) TraceSlice(slice, sliceBegan);
      lock.lock();
      wait = slice.end == cores::SliceEnd::Waiting ? slice.wait : TK_WAIT_NONE;
      if (slice.end == cores::SliceEnd::Stopped) {
        const cores::CoreDebug* debug = model.Debug();
        how = Park(lock, {HoldReason::Kind::Stopped, debug != nullptr ? debug->LastStop() : cores::DebugStop{}, {}});
        if (how == Resume::None) break;
        continue;
      }
      if (slice.end == cores::SliceEnd::Faulted && debugger_ != nullptr) {
        // Stopped at the faulting instruction for the debugger first; the
        // fault ends the program when it lets the core go.
        lock.unlock();
        faults_(id_, slice.fault);
        lock.lock();
        Park(lock, {HoldReason::Kind::Faulted, {}, slice.fault});
        outcome = CoreState::Faulted;
        break;
      }
      if (step && slice.end != cores::SliceEnd::Halted && slice.end != cores::SliceEnd::Faulted) {
        how = Park(lock, {HoldReason::Kind::Step, {}, {}});
        if (how == Resume::None) break;
        if (slice.end == cores::SliceEnd::Running) continue;
      }
      if (slice.end == cores::SliceEnd::Running) continue;
      if (slice.end == cores::SliceEnd::Waiting) {
        woken_ = false;
        waiting_.store(true, std::memory_order_release);
        changed_.wait_for(lock, slice.pause, [this] {
          return stopPending_ || quit_ || woken_ || holdPending_ || dropPending_ || whereAsked_ != nullptr;
        });
        waiting_.store(false, std::memory_order_relaxed);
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
    running_ = nullptr;
  } else {
    outcome = CoreState::Faulted;
  }
  // The fault line is written before the state changes, so whoever waits for
  // the core to stop finds the reason already told (with a debugger, it was
  // told when the core parked at the fault).
  CoreDebugger* debugger = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    debugger = debugger_;
  }
  // The timeline has the fault before the sink tells it: a loader that learns
  // of it may end the whole run at once, and the recording with it.
  if (trace::On()) {
    TraceSlice({}, trace::Now());
    if (faulted) {
      trace::Instant(track_, "fault", {{"cause", fault.cause}, {"pc", fault.pc}, {"address", fault.address}});
    }
    if (began != 0) trace::Span(track_, "program", began, trace::Now(), {{"entry", entry}});
  }
  if (faulted) faults_(id_, fault);
  if (debugger != nullptr) debugger->ProgramEnded(*this);
  std::lock_guard<std::mutex> guard(lock_);
  // Only a reset (or the board going away) stops a program from outside.
  if (stopPending_) trace::Instant(track_, "reset");
  state_ = stopPending_ ? CoreState::Idle : outcome;
  stopPending_ = false;
  holdPending_ = false;
  changed_.notify_all();
  if (whereAsked_) {
    WhereAnswer answer = std::move(whereAsked_);
    whereAsked_ = nullptr;
    answer(WhereStopped());
  }
}

}  // namespace tk::sim::monitor
