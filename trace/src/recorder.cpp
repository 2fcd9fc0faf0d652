#include "trace/recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define TK_PROCESS_ID _getpid()
#else
#include <unistd.h>
#define TK_PROCESS_ID getpid()
#endif

#include "trace/json_text.h"

namespace tk::trace {

namespace detail {
std::atomic<bool> g_on{false};
}

namespace {

constexpr std::size_t kBufferEvents = 8192;  // a power of two
constexpr std::size_t kMaxArgs = 6;
constexpr std::size_t kTextBytes = 256;
// How often the writer empties the buffers: often enough that a buffer
// fills only under a flood of events.
constexpr std::chrono::milliseconds kWriterPeriod{10};
// Every event line begins so; Include() takes exactly these lines.
constexpr std::string_view kEventLineStart = "{\"name\":";

struct StoredArg {
  const char* key;
  std::int64_t number;
  std::uint16_t text_at;
  std::uint16_t text_length;
  bool is_text;
};

struct Event {
  std::uint64_t start;
  std::uint64_t end;
  const char* name;
  Track track;
  char phase;  // 'X' span, 'i' moment
  std::uint8_t arg_count;
  StoredArg args[kMaxArgs];
  char text[kTextBytes];
};

// One thread's events: written by that thread, read by the writer only.
struct Buffer {
  std::unique_ptr<Event[]> events = std::make_unique_for_overwrite<Event[]>(kBufferEvents);
  std::atomic<std::size_t> head{0};  // next slot the thread fills
  std::atomic<std::size_t> tail{0};  // next slot the writer reads
};

// Nanoseconds as microseconds with three decimals.
void AppendMicros(std::string& out, std::uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(ns / 1000),
                static_cast<unsigned>(ns % 1000));
  out += text;
}

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder* recorder = new Recorder;  // lives past every thread's last event
    return *recorder;
  }

  Buffer* ThreadBuffer() {
    thread_local std::shared_ptr<Buffer> own;
    if (!own) {
      own = std::make_shared<Buffer>();
      std::lock_guard<std::mutex> guard(lock_);
      buffers_.push_back(own);
    }
    return own.get();
  }

  void Record(const Event& event) {
    Buffer& buffer = *ThreadBuffer();
    const std::size_t head = buffer.head.load(std::memory_order_relaxed);
    if (head - buffer.tail.load(std::memory_order_acquire) >= kBufferEvents) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    buffer.events[head % kBufferEvents] = event;
    buffer.head.store(head + 1, std::memory_order_release);
  }

  void NameTrack(Track track, std::string name) {
    std::lock_guard<std::mutex> guard(lock_);
    tracks_[track] = std::move(name);
  }

  bool Start(const std::string& path, const std::string& process_name, std::string& error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ != nullptr) {
      error = "a trace is being written already";
      return false;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      error = "cannot write the trace file " + path;
      return false;
    }
    path_ = path;
    pid_ = TK_PROCESS_ID;
    includes_.clear();
    used_.clear();
    named_.clear();
    first_line_ = true;
    write_error_ = 0;
    stop_ = false;
    dropped_ = 0;
    // Events of an earlier trace in this process are no part of this one.
    for (auto& buffer : buffers_) buffer->tail.store(buffer->head.load(std::memory_order_acquire));
    Put("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n");
    // Names come first, so that a file cut short by a kill still has them.
    std::string name;
    AppendJsonText(name, process_name);
    Metadata("process_name", 0, false, "\"name\":\"" + name + "\"");
    writer_ = std::thread([this] { Write(); });
    detail::g_on.store(true, std::memory_order_release);
    return true;
  }

  bool Include(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::lock_guard<std::mutex> guard(lock_);
    includes_.push_back(path);
    return true;
  }

  bool Stop(std::string& error) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (file_ == nullptr) return true;
      detail::g_on.store(false, std::memory_order_release);
      stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
    std::lock_guard<std::mutex> guard(lock_);
    Finish();
    if (std::fflush(file_) != 0) Failed();
    if (std::fclose(file_) != 0) Failed();
    file_ = nullptr;
    if (write_error_ == 0) return true;
    error = "cannot write the trace file " + path_ + ": " + std::strerror(write_error_);
    return false;
  }

  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void Write() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      const bool last = wake_.wait_for(lock, kWriterPeriod, [this] { return stop_; });
      const std::vector<std::shared_ptr<Buffer>> buffers = buffers_;
      lock.unlock();
      bool wrote = false;
      for (const auto& buffer : buffers) wrote = Drain(*buffer) || wrote;
      // What is written reaches the file each pass: a process killed
      // later leaves a file that holds its events up to then.
      if (wrote && std::fflush(file_) != 0) Failed();
      lock.lock();
      if (last) return;
    }
  }

  // Writes out the buffer's events; whether there were any.
  bool Drain(Buffer& buffer) {
    const std::size_t head = buffer.head.load(std::memory_order_acquire);
    std::size_t tail = buffer.tail.load(std::memory_order_relaxed);
    const bool any = tail != head;
    std::string line;
    for (; tail != head; ++tail) {
      line.clear();
      const Event& event = buffer.events[tail % kBufferEvents];
      if (used_.insert(event.track).second) {
        std::unique_lock<std::mutex> guard(lock_);
        const auto named = tracks_.find(event.track);
        std::string name = named != tracks_.end() ? named->second : std::string();
        guard.unlock();
        if (!name.empty()) NameUsedTrack(event.track, name);
      }
      Format(event, line);
      Line(line);
      // Each slot is handed back as soon as it is written out.
      buffer.tail.store(tail + 1, std::memory_order_release);
    }
    return any;
  }

  // The first failed write's reason is what Stop tells.
  void Failed() {
    if (write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  }
  void Put(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) Failed();
  }
  void Line(std::string_view line) {
    if (!first_line_) Put(",\n");
    first_line_ = false;
    Put(line);
  }

  // A track's name, the first time it has an event (and again at the end
  // if it was named afresh since).
  void NameUsedTrack(Track track, const std::string& name) {
    std::string escaped;
    AppendJsonText(escaped, name);
    Metadata("thread_name", track, true, "\"name\":\"" + escaped + "\"");
    Metadata("thread_sort_index", track, true, "\"sort_index\":" + std::to_string(track));
    named_[track] = name;
  }

  void Head(std::string& out, const char* name, char phase, Track track) const {
    out += kEventLineStart;
    out += '"';
    AppendJsonText(out, name);
    out += "\",\"ph\":\"";
    out += phase;
    out += "\",\"pid\":" + std::to_string(pid_) + ",\"tid\":" + std::to_string(track);
  }

  void Format(const Event& event, std::string& out) const {
    Head(out, event.name, event.phase, event.track);
    out += ",\"ts\":";
    AppendMicros(out, event.start);
    if (event.phase == 'X') {
      out += ",\"dur\":";
      AppendMicros(out, event.end - event.start);
    } else {
      out += ",\"s\":\"t\"";
    }
    out += ",\"args\":{";
    for (unsigned i = 0; i < event.arg_count; ++i) {
      const StoredArg& arg = event.args[i];
      if (i != 0) out += ',';
      out += '"';
      AppendJsonText(out, arg.key);
      out += "\":";
      if (arg.is_text) {
        out += '"';
        AppendJsonText(out, std::string_view(event.text + arg.text_at, arg.text_length));
        out += '"';
      } else {
        out += std::to_string(arg.number);
      }
    }
    out += "}}";
  }

  void Metadata(const char* name, Track track, bool per_track, const std::string& args) {
    std::string line;
    line += kEventLineStart;
    line += '"';
    line += name;
    line += "\",\"ph\":\"M\",\"pid\":" + std::to_string(pid_);
    if (per_track) line += ",\"tid\":" + std::to_string(track);
    line += ",\"args\":{" + args + "}}";
    Line(line);
  }

  // The included files' events, the names of the tracks and the count of
  // dropped events, then the end of the file.
  void Finish() {
    for (const std::string& path : includes_) {
      std::ifstream in(path, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind(kEventLineStart, 0) != 0) continue;
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        // A file cut short by a loader that was killed ends in half a line.
        if (line.empty() || line.back() != '}') continue;
        Line(line);
      }
    }
    // Only tracks with events: a board has many cores, and few of them run.
    for (const auto& [track, track_name] : tracks_) {
      if (used_.count(track) == 0) continue;
      if (const auto named = named_.find(track); named != named_.end() && named->second == track_name) continue;
      NameUsedTrack(track, track_name);
    }
    Metadata("dropped_events", 0, false, "\"count\":" + std::to_string(Dropped()));
    Put("\n]}\n");
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Buffer>> buffers_;
  std::map<Track, std::string> tracks_;
  std::vector<std::string> includes_;
  std::set<Track> used_;               // tracks with events in this file (the writer's)
  std::map<Track, std::string> named_;  // the names written of them (the writer's)
  std::FILE* file_ = nullptr;
  std::string path_;
  std::thread writer_;
  bool stop_ = false;
  bool first_line_ = true;
  int write_error_ = 0;  // errno of the first write that failed (the writer's)
  long pid_ = 0;
  std::atomic<std::uint64_t> dropped_{0};
};

void Fill(Event& event, Args args) {
  event.arg_count = 0;
  std::size_t used = 0;
  for (const Arg& arg : args) {
    if (event.arg_count == kMaxArgs) break;
    StoredArg& stored = event.args[event.arg_count++];
    stored.key = arg.key;
    stored.number = arg.number;
    stored.is_text = arg.is_text;
    stored.text_at = static_cast<std::uint16_t>(used);
    // A text longer than what is left keeps its beginning.
    const std::size_t length = arg.is_text ? std::min(arg.text.size(), kTextBytes - used) : 0;
    if (length != 0) std::memcpy(event.text + used, arg.text.data(), length);
    stored.text_length = static_cast<std::uint16_t>(length);
    used += length;
  }
}

}  // namespace

std::uint64_t Now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void Span(Track track, const char* name, std::uint64_t start, std::uint64_t end, Args args) {
  if (!On()) return;
  Event event;
  event.start = start;
  event.end = std::max(start, end);
  event.name = name;
  event.track = track;
  event.phase = 'X';
  Fill(event, args);
  Recorder::Get().Record(event);
}

void Instant(Track track, const char* name, Args args) {
  if (!On()) return;
  Event event;
  event.start = event.end = Now();
  event.name = name;
  event.track = track;
  event.phase = 'i';
  Fill(event, args);
  Recorder::Get().Record(event);
}

void NameTrack(Track track, std::string name) { Recorder::Get().NameTrack(track, std::move(name)); }

bool Start(const std::string& path, const std::string& process_name, std::string& error) {
  return Recorder::Get().Start(path, process_name, error);
}

bool Stop(std::string& error) { return Recorder::Get().Stop(error); }

bool Include(const std::string& path) { return Recorder::Get().Include(path); }

std::uint64_t Dropped() { return Recorder::Get().Dropped(); }

std::size_t BufferEvents() { return kBufferEvents; }

long ProcessId() { return TK_PROCESS_ID; }

}  // namespace tk::trace
