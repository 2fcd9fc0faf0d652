// The run's timeline recorder: events in the trace-event JSON format that
// timeline viewers read. One clock for every process of the machine (the
// system's monotonic clock, in microseconds), so that the files of the board
// host and of the loader merge into one view.
//
// With recording off an event site costs one relaxed load and a branch.
// With it on an event goes to a buffer of the recording thread, which a
// writer thread empties into the file; a full buffer drops the event and
// counts it (the count is in the file), so a core never waits for the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tk::trace {

namespace detail {
extern std::atomic<bool> g_on;
}

// True while a trace file is being written.
inline bool On() { return detail::g_on.load(std::memory_order_relaxed); }

// Nanoseconds of the system's monotonic clock.
std::uint64_t Now();

// One argument of an event: a number or a text. Keys are literals.
struct Arg {
  const char* key;
  std::int64_t number = 0;
  std::string_view text = {};
  bool is_text = false;

  Arg(const char* k, std::int64_t n) : key(k), number(n) {}
  Arg(const char* k, std::uint32_t n) : key(k), number(n) {}
  Arg(const char* k, int n) : key(k), number(n) {}
  Arg(const char* k, std::uint64_t n) : key(k), number(static_cast<std::int64_t>(n)) {}
  Arg(const char* k, std::string_view t) : key(k), text(t), is_text(true) {}
  Arg(const char* k, const char* t) : key(k), text(t != nullptr ? t : ""), is_text(true) {}
};

using Args = std::initializer_list<Arg>;

// A track of the timeline: one row in the viewer (a core, the DMA engine,
// the run sequence). Names are literals or live as long as the program.
using Track = std::uint32_t;

// The track of the calling thread's events, for code that records on
// whichever thread calls it (the load library's calls, the host I/O
// service); each thread sets its own, 0 until it does.
namespace detail {
inline thread_local Track t_thread_track = 0;
}
inline Track ThreadTrack() { return detail::t_thread_track; }
inline void SetThreadTrack(Track track) { detail::t_thread_track = track; }

// A span from `start` to `end` (Now() values) on `track`. `name` is a
// literal; texts of `args` are copied (up to a limit per event).
void Span(Track track, const char* name, std::uint64_t start, std::uint64_t end, Args args = {});
// A moment on `track`.
void Instant(Track track, const char* name, Args args = {});
// Names `track` (and orders it among the process's tracks by its number).
void NameTrack(Track track, std::string name);

// Starts writing `path`, naming this process `process_name`; false with a
// message in `error` when the file cannot be made. A second Start is refused.
bool Start(const std::string& path, const std::string& process_name, std::string& error);
// Writes what is left and closes the file. Events that arrive later are
// not recorded. False, with the reason in `error`, when any write of the
// file failed (a full disk): the file is not the whole timeline.
bool Stop(std::string& error);
// Adds the events of another trace file of this format (the loader's, run
// under the board host) before the file is closed; false if it cannot be read.
bool Include(const std::string& path);

// This process's number, as the trace names it.
long ProcessId();

// Events that did not fit their buffer, so far.
std::uint64_t Dropped();
// How many events one thread's buffer holds (for tests and benchmarks).
std::size_t BufferEvents();

// A span from its construction to its end or destruction, when recording is
// on at its construction.
class Scope {
 public:
  Scope(Track track, const char* name) : track_(track), name_(name), start_(On() ? Now() : 0) {}
  ~Scope() { End(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  void End(Args args = {}) {
    if (start_ == 0) return;
    Span(track_, name_, start_, Now(), args);
    start_ = 0;
  }

 private:
  Track track_;
  const char* name_;
  std::uint64_t start_;
};

}  // namespace tk::trace
