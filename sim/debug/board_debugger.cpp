#include "debug/board_debugger.h"

#include <algorithm>
#include <cstdio>

#include "tk40912/board_map.h"

namespace tk::sim::debug {
namespace {

using monitor::Core;
using monitor::CoreState;
using monitor::HoldReason;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

const char* StateName(const Core& core) {
  if (core.Parked()) return "held";
  switch (core.State()) {
    case CoreState::Idle: return core.EverStarted() ? "stopped" : "idle";
    case CoreState::Running: return "running";
    case CoreState::Halted: return "finished";
    case CoreState::Faulted: return "faulted";
  }
  return "?";
}

}  // namespace

BoardDebugger::BoardDebugger(monitor::Monitor& monitor, bool wait_at_entry, std::function<void()> wake,
                             std::function<void(const std::string&)> notes)
    : monitor_(monitor), waitAtEntry_(wait_at_entry), wake_(std::move(wake)), notes_(std::move(notes)) {
  monitor_.AttachDebugger(this);
}

BoardDebugger::~BoardDebugger() {
  Disconnect();
  monitor_.Bus().WatchWrites(nullptr);
  monitor_.AttachDebugger(nullptr);
}

bool BoardDebugger::Connect(std::chrono::milliseconds bound) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    connected_ = true;
    running_ = false;
    resumed_ = ResumeRequest{0, {}, true};
    // A connection debugs the ARM cores unless only VX
    // cores have had programs.
    bool arm = false;
    bool vx = false;
    for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
      if (!monitor_.CoreAt(i).EverStarted()) continue;
      (monitor::Monitor::IdAt(i).IsVx() ? vx : arm) = true;
    }
    kind_ = vx && !arm ? CoreKind::Vx : CoreKind::Arm;
  }
  return HoldAll(bound);
}

void BoardDebugger::Disconnect() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    connected_ = false;
    running_ = false;
    resumed_ = ResumeRequest{0, {}, true};
    stops_.clear();
    breakpoints_.clear();
    watchpoints_.clear();
    PlaceWatchpoints();
  }
  WatchBusWrites();
  PushPointsToAll();
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) monitor_.CoreAt(i).ResumeFromPark(Core::Resume::Continue);
}

bool BoardDebugger::HoldAll(std::chrono::milliseconds bound) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
  }
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) monitor_.CoreAt(i).Hold();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool all = true;
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    all = monitor_.CoreAt(i).WaitParked(std::max(left, std::chrono::milliseconds(0))) && all;
  }
  return all;
}

void BoardDebugger::Resume(const ResumeRequest& request) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    resumed_ = request;
  }
  DropStaleStops();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (std::any_of(stops_.begin(), stops_.end(), [this](const StopEvent& event) { return Tellable(event); })) {
      // A stop that came while the board was being held is told first.
      wake_();
      return;
    }
    running_ = true;
  }
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
    const unsigned thread = i + 1;
    if (thread == request.step) {
      monitor_.CoreAt(i).ResumeFromPark(Core::Resume::Step);
    } else if (request.others || std::find(request.run.begin(), request.run.end(), thread) != request.run.end()) {
      monitor_.CoreAt(i).ResumeFromPark(Core::Resume::Continue);
    }
  }
}

bool BoardDebugger::Tellable(const StopEvent& event) const {
  return event.exited || resumed_.others || event.thread == resumed_.step ||
         std::find(resumed_.run.begin(), resumed_.run.end(), event.thread) != resumed_.run.end();
}

void BoardDebugger::DropStaleStops() {
  std::vector<unsigned> threads;
  std::vector<std::uint32_t> breakpoints;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the threads that go on now: gdb takes a breakpoint out while it
    // steps one thread past it, and the others' stops there still count.
    for (const StopEvent& event : stops_) {
      if (!event.exited && Tellable(event) && event.reason.kind == HoldReason::Kind::Stopped &&
          event.reason.stop.kind == cores::DebugStop::Kind::Breakpoint) {
        threads.push_back(event.thread);
      }
    }
    for (const cores::CodeBreakpoint& point : breakpoints_) breakpoints.push_back(point.address & ~1u);
  }
  if (threads.empty()) return;
  // The pcs of held cores, read outside lock_: the core's lock comes after it.
  std::vector<unsigned> stale;
  for (const unsigned thread : threads) {
    std::uint32_t pc = 0;
    if (!WithDebug(thread, [&](cores::CoreDebug& debug) { pc = debug.ProgramCounter(); })) continue;
    if (std::find(breakpoints.begin(), breakpoints.end(), pc & ~1u) == breakpoints.end()) stale.push_back(thread);
  }
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(stops_, [&](const StopEvent& event) {
    return !event.exited && event.reason.kind == HoldReason::Kind::Stopped &&
           event.reason.stop.kind == cores::DebugStop::Kind::Breakpoint &&
           std::find(stale.begin(), stale.end(), event.thread) != stale.end();
  });
}

std::optional<StopEvent> BoardDebugger::TakeStop() {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = std::find_if(stops_.begin(), stops_.end(), [this](const StopEvent& event) { return Tellable(event); });
  if (found == stops_.end()) return std::nullopt;
  StopEvent event = *found;
  stops_.erase(found);
  return event;
}

bool BoardDebugger::StopWaiting() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::any_of(stops_.begin(), stops_.end(), [this](const StopEvent& event) { return Tellable(event); });
}

void BoardDebugger::Push(StopEvent event) {
  // Called with lock_ held.
  stops_.push_back(std::move(event));
  if (running_) wake_();
}

bool BoardDebugger::ProgramStarting(Core& core, cores::CoreModel& model) {
  PushPoints(model, core.Id());
  std::lock_guard<std::mutex> guard(lock_);
  if (connected_ && !running_) return true;  // the board is held: so is a new program
  // A debugger that is there waits only for its own kind of core.
  return waitAtEntry_ && (!connected_ || OfKind(core.Id()));
}

void BoardDebugger::CoreParked(Core& core, const HoldReason& reason) {
  if (reason.kind == HoldReason::Kind::Held) return;
  std::lock_guard<std::mutex> guard(lock_);
  // A core of the other kind than the connection's is held like the others but
  // is no thread of it.
  if (connected_ && !OfKind(core.Id())) return;
  Push(StopEvent{ThreadOf(core), reason, false});
  if (!connected_ && reason.kind == HoldReason::Kind::Entry && notes_) {
    notes_("core " + core.Id().Name() + " waits at its entry for gdb");
  }
}

void BoardDebugger::ProgramEnded(Core& core) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!connected_ || !running_ || !OfKind(core.Id())) return;
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
    const Core& other = monitor_.CoreAt(i);
    if (&other == &core || !OfKind(other.Id())) continue;
    if (other.State() == CoreState::Running) return;
  }
  Push(StopEvent{ThreadOf(core), {}, true});
}

void BoardDebugger::Writing(std::uint64_t bus_address, std::uint64_t length) {
  if (ownWrites_.load(std::memory_order_acquire)) return;
  std::optional<StopEvent> event;
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const BusWatch& watch : busWatches_) {
      if (watch.kind == cores::WatchKind::Read || bus_address >= watch.end || watch.begin >= bus_address + length) {
        continue;
      }
      const std::uint64_t hit = std::max(bus_address, watch.begin);
      const cores::DebugStop stop{cores::DebugStop::Kind::Watchpoint,
                                  static_cast<std::uint32_t>(watch.address + (hit - watch.begin)), watch.kind};
      event = StopEvent{watch.thread, {HoldReason::Kind::Stopped, stop, {}}, false};
      running = running_;
      break;
    }
  }
  if (!event) return;
  // The cores stop before they can see the new bytes; a core's own write
  // cannot wait for itself, and its stop follows as soon as the debugger hears.
  if (running && !Core::OnCoreThread()) HoldAll(std::chrono::seconds(10));
  std::lock_guard<std::mutex> guard(lock_);
  stops_.push_back(*event);
  if (running) wake_();
}

void BoardDebugger::PlaceWatchpoints() {
  // Called with lock_ held.
  busWatches_.clear();
  std::vector<unsigned> threads;
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
    if (OfKind(monitor::Monitor::IdAt(i)) && monitor_.CoreAt(i).EverStarted()) threads.push_back(i + 1);
  }
  for (const unsigned thread : threads) {
    const cores::CoreView view = monitor_.ViewOf(IdOf(thread));
    for (const cores::DataWatchpoint& point : watchpoints_) {
      const cores::Region* region = cores::FindRegion(view, point.address, point.length);
      if (region == nullptr || region->kind != cores::RegionKind::Memory) continue;
      const std::uint64_t begin = region->bus + (point.address - region->begin);
      busWatches_.push_back({begin, begin + point.length, thread, point.address, point.kind});
    }
  }
}

void BoardDebugger::WatchBusWrites() {
  bool any = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    any = !busWatches_.empty();
  }
  // Not under lock_: the bus waits for a write in progress, which may wait for lock_.
  monitor_.Bus().WatchWrites(any ? this : nullptr);
}

std::vector<unsigned> BoardDebugger::Threads() const {
  std::vector<unsigned> threads;
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
    const cores::CoreId id = monitor::Monitor::IdAt(i);
    if (OfKind(id) && monitor_.CoreAt(i).EverStarted()) threads.push_back(i + 1);
  }
  // A board that has run nothing yet shows its central core, so that gdb
  // has a thread to wait on.
  if (threads.empty()) threads.push_back(1);
  return threads;
}

bool BoardDebugger::HasThread(unsigned thread) const {
  const std::vector<unsigned> threads = Threads();
  return std::find(threads.begin(), threads.end(), thread) != threads.end();
}

std::string BoardDebugger::ThreadName(unsigned thread) const {
  const cores::CoreId id = IdOf(thread);
  return "core " + id.Name() + (id.IsVx() ? " (VX)" : " (ARM)");
}

bool BoardDebugger::WithDebug(unsigned thread, const std::function<void(cores::CoreDebug&)>& use) {
  if (thread == 0 || thread > monitor::Monitor::kCoreCount) return false;
  bool reached = false;
  monitor_.CoreAt(thread - 1).WithModel([&](cores::CoreModel& model) {
    if (cores::CoreDebug* debug = model.Debug()) {
      use(*debug);
      reached = true;
    }
  });
  return reached;
}

std::optional<std::vector<std::uint32_t>> BoardDebugger::Registers(unsigned thread) {
  if (thread == 0 || thread > monitor::Monitor::kCoreCount) return std::nullopt;
  // A core that never ran: every register reads 0, as at its reset.
  std::vector<std::uint32_t> words;
  WithDebug(thread, [&](cores::CoreDebug& debug) { words = debug.ReadRegisters(); });
  words.resize(std::max<std::size_t>(words.size(), kMostRegisterWords), 0u);
  return words;
}

bool BoardDebugger::WriteRegister(unsigned thread, unsigned word, std::uint32_t value) {
  bool written = false;
  WithDebug(thread, [&](cores::CoreDebug& debug) { written = debug.WriteRegister(word, value); });
  return written;
}

template <typename Visit>
std::uint32_t BoardDebugger::ForEachRun(cores::CoreId id, std::uint32_t address, std::uint32_t length,
                                        Visit&& visit) const {
  const cores::CoreView view = monitor_.ViewOf(id);
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t at = address + done;
    if (at < address) break;  // wrapped
    const cores::Region* region = cores::FindRegion(view, at, 1);
    if (region == nullptr) break;
    const std::uint32_t run =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(length - done, region->end() - at));
    if (!visit(done, region->bus + (at - region->begin), run)) break;
    done += run;
  }
  return done;
}

std::vector<std::uint8_t> BoardDebugger::ReadMemory(unsigned thread, std::uint32_t address, std::uint32_t length) {
  const cores::CoreId id = IdOf(thread);
  const hw::BusMemory& memory = monitor_.Bus().Memory();
  if (id.IsVx()) {
    // Word addresses: byte i of the request is byte i % 4 of word address + i / 4.
    const std::uint32_t words = (length + 3) / 4;
    if (address > 0xFFFFFFFFu / 4 || words > 0xFFFFFFFFu / 4) return {};
    std::vector<std::uint8_t> bytes(std::size_t{words} * 4);
    const std::uint32_t done = ForEachRun(id, address * 4, words * 4, [&](std::uint32_t at, std::uint32_t bus, std::uint32_t run) {
      return memory.Read(bus, bytes.data() + at, run);
    });
    bytes.resize(std::min(done, length));
    return bytes;
  }
  std::vector<std::uint8_t> bytes(length);
  const std::uint32_t done = ForEachRun(id, address, length, [&](std::uint32_t at, std::uint32_t bus, std::uint32_t run) {
    return memory.Read(bus, bytes.data() + at, run);
  });
  bytes.resize(done);
  return bytes;
}

bool BoardDebugger::WriteMemory(unsigned thread, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  const cores::CoreId id = IdOf(thread);
  hw::BoardBus& bus = monitor_.Bus();
  std::vector<std::uint8_t> data = bytes;
  std::uint32_t at = address;
  if (id.IsVx()) {
    // Whole words: the last one keeps the bytes the write does not reach.
    if (address > 0xFFFFFFFFu / 4) return false;
    const std::size_t whole = (data.size() + 3) / 4 * 4;
    if (whole != data.size()) {
      const std::vector<std::uint8_t> old = ReadMemory(thread, address + static_cast<std::uint32_t>(whole / 4 - 1), 4);
      if (old.size() != 4) return false;
      for (std::size_t i = data.size(); i < whole; ++i) data.push_back(old[i % 4]);
    }
    at = address * 4;
  }
  const auto length = static_cast<std::uint32_t>(data.size());
  // Every byte must have its place before the first one is written: a write
  // that would end outside the core's map changes nothing.
  if (ForEachRun(id, at, length, [](std::uint32_t, std::uint32_t, std::uint32_t) { return true; }) != length) {
    return false;
  }
  ownWrites_.store(true, std::memory_order_release);
  const std::uint32_t done = ForEachRun(id, at, length, [&](std::uint32_t offset, std::uint32_t bus_address, std::uint32_t run) {
    return bus.Write(bus_address, data.data() + offset, run);
  });
  ownWrites_.store(false, std::memory_order_release);
  // What the cores translated from the old bytes goes; a core that runs
  // drops it itself before its next slice. Another core may run the same
  // bytes at an address of its own: it drops everything, which costs it
  // little once a debugger writes.
  if (done > 0) {
    for (unsigned other = 1; other <= monitor::Monitor::kCoreCount; ++other) {
      monitor::Core& core = monitor_.CoreAt(other - 1);
      if (other == thread) {
        core.DropTranslatedCode(at, done);
      } else {
        core.DropTranslatedCode(0, 0xFFFFFFFFu);
      }
    }
  }
  return done == length;
}

void BoardDebugger::PushPoints(cores::CoreModel& model, cores::CoreId id) {
  cores::CoreDebug* debug = model.Debug();
  if (debug == nullptr) return;
  std::vector<cores::CodeBreakpoint> breakpoints;
  std::vector<cores::DataWatchpoint> watchpoints;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (OfKind(id)) {
      breakpoints = breakpoints_;
      watchpoints = watchpoints_;
    }
  }
  debug->SetDebugPoints(breakpoints, watchpoints);
}

void BoardDebugger::PushPointsToAll() {
  // Only models that do not run: a running one gets them at its next start,
  // as a core that is not held by now is not the debugger's to change.
  std::vector<cores::CodeBreakpoint> breakpoints;
  std::vector<cores::DataWatchpoint> watchpoints;
  {
    std::lock_guard<std::mutex> guard(lock_);
    breakpoints = breakpoints_;
    watchpoints = watchpoints_;
  }
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
    const bool ours = OfKind(monitor::Monitor::IdAt(i));
    WithDebug(i + 1, [&](cores::CoreDebug& debug) {
      debug.SetDebugPoints(ours ? breakpoints : std::vector<cores::CodeBreakpoint>{},
                           ours ? watchpoints : std::vector<cores::DataWatchpoint>{});
    });
  }
}

bool BoardDebugger::AddBreakpoint(const cores::CodeBreakpoint& point) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find_if(breakpoints_.begin(), breakpoints_.end(),
                     [&](const cores::CodeBreakpoint& p) { return p.address == point.address; }) == breakpoints_.end()) {
      breakpoints_.push_back(point);
    }
  }
  PushPointsToAll();
  return true;
}

bool BoardDebugger::RemoveBreakpoint(std::uint32_t address) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(breakpoints_, [&](const cores::CodeBreakpoint& p) { return p.address == address; });
  }
  PushPointsToAll();
  return true;
}

bool BoardDebugger::AddWatchpoint(const cores::DataWatchpoint& point) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A watched page leaves the cores' fast paths: a range wider than a
    // variable, or one past the end of the address space, is refused.
    if (kind_ != CoreKind::Arm || point.length == 0 || point.length > kMostWatchedBytes ||
        point.address > 0xFFFFFFFFu - (point.length - 1) || watchpoints_.size() >= kMostWatchpoints) {
      return false;
    }
    watchpoints_.push_back(point);
    PlaceWatchpoints();
  }
  WatchBusWrites();
  PushPointsToAll();
  return true;
}

bool BoardDebugger::RemoveWatchpoint(const cores::DataWatchpoint& point) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = std::find(watchpoints_.begin(), watchpoints_.end(), point);
    if (found == watchpoints_.end()) return false;
    watchpoints_.erase(found);
    PlaceWatchpoints();
  }
  WatchBusWrites();
  PushPointsToAll();
  return true;
}

std::string BoardDebugger::CoresReport() const {
  std::string text;
  for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
    const Core& core = monitor_.CoreAt(i);
    if (!core.EverStarted()) continue;
    text += "thread " + std::to_string(i + 1) + ": " + ThreadName(i + 1) + " " + StateName(core) + "\n";
  }
  if (text.empty()) text = "no core has had a program\n";
  return text;
}

std::string BoardDebugger::FaultReport(unsigned thread) const {
  const cores::CoreId id = IdOf(thread);
  const hw::BusMemory& memory = monitor_.Bus().Memory();
  const std::uint32_t block = cores::ExchangeBlockOf(id);
  const std::uint32_t cause = memory.Peek32(block + TK_XB_FAULT_CAUSE);
  const std::uint32_t pc = memory.Peek32(block + TK_XB_FAULT_PC);
  const std::uint32_t address = memory.Peek32(block + TK_XB_FAULT_ADDRESS);
  if (memory.Peek32(block + TK_XB_FAULT_TAG) != TK_FAULT_TAG ||
      memory.Peek32(block + TK_XB_FAULT_CHECK) != tk_fault_check(cause, pc, address)) {
    return ThreadName(thread) + ": no fault recorded\n";
  }
  return ThreadName(thread) + ": " + tk_fault_cause_text(cause) + " at pc " + Hex(pc) + ", address " + Hex(address) +
         "\n";
}

void BoardDebugger::ResetBoard() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stops_.clear();
  }
  monitor_.ResetCores();
}

}  // namespace tk::sim::debug
