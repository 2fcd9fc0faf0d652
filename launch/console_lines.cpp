/*
 * Gathers the output of several pipes in one thread and writes it on in whole, prefixed lines.
 * AddSource fills the list of sources before Start, after which the Copy thread alone works on it
 * until Finish has joined it. Copy polls the pipes and passes the bytes to Emit, which holds back
 * an unfinished line. Emit and Print share one lock, so their texts never interleave. Finish wakes
 * the thread through a pipe of its own and sets a limit on the remaining wait.
 */
#include "console_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tk::launch {

ConsoleLines::~ConsoleLines() {
  // The thread must have ended before the descriptors it polls are closed.
  Finish();
  for (Source& source : sources_) {
    if (source.read >= 0) ::close(source.read);
  }
}

int ConsoleLines::AddSource(const std::string& prefix, int target) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  Source source;
  source.read = ends[0];
  source.target = target;
  source.prefix = prefix;
  sources_.push_back(std::move(source));
  return ends[1];
}

void ConsoleLines::Start() {
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
  }
  thread_ = std::thread([this] { Copy(); });
}

void ConsoleLines::Finish(int patience_ms) {
  // Makes a repeated call harmless, as when the destructor follows an explicit Finish.
  if (!thread_.joinable()) return;
  // Set before the wake byte is written, since the thread reads it on waking.
  patience_ms_ = patience_ms;
  if (wake_[1] >= 0) {
    const char finish = 'f';
    (void)!::write(wake_[1], &finish, 1);
  }
  thread_.join();
  for (int& end : wake_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

void ConsoleLines::Print(const std::string& text, int target) {
  std::lock_guard<std::mutex> guard(lock_);
  WriteAll(target, text);
}

void ConsoleLines::WriteAll(int target, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(target, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // a closed terminal: the job goes on without it
    done += static_cast<std::size_t>(wrote);
  }
}

void ConsoleLines::Emit(Source& source, const char* bytes, std::size_t count) {
  std::string out;
  source.pending.append(bytes, count);
  std::size_t begin = 0;
  // With "ab" pending, the arrival of "c\nde" writes the prefix and "abc\n" and leaves "de" for
  // the next call.
  for (std::size_t end; (end = source.pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
    out += source.prefix;
    out.append(source.pending, begin, end + 1 - begin);
  }
  source.pending.erase(0, begin);
  if (out.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  WriteAll(source.target, out);
}

void ConsoleLines::Copy() {
  using Clock = std::chrono::steady_clock;
  bool finishing = false;
  Clock::time_point deadline{};
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    for (const Source& source : sources_) {
      if (source.read >= 0) watched.push_back({source.read, POLLIN, 0});
    }
    // Tested before the wake pipe is added, so the loop ends once every source is closed.
    if (watched.empty()) break;
    // The wake byte is never read, so the pipe would stay ready and poll would spin if it were
    // still watched while finishing.
    if (!finishing && wake_[0] >= 0) watched.push_back({wake_[0], POLLIN, 0});
    int wait = -1;
    if (finishing) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      wait = static_cast<int>(left);
    }
    const int ready = ::poll(watched.data(), watched.size(), wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (const pollfd& entry : watched) {
      // A hangup counts as well as data: the read then drains what is left and finally returns 0,
      // which closes the source.
      if (entry.revents == 0) continue;
      if (entry.fd == wake_[0]) {
        finishing = true;
        deadline = Clock::now() + std::chrono::milliseconds(patience_ms_);
        continue;
      }
      for (Source& source : sources_) {
        if (source.read != entry.fd) continue;
        char bytes[4096];
        const ssize_t got = ::read(source.read, bytes, sizeof bytes);
        if (got > 0) {
          Emit(source, bytes, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          ::close(source.read);
          source.read = -1;
        }
      }
    }
  }
  // A last line without its end still gets its place, and an end.
  for (Source& source : sources_) {
    if (!source.pending.empty()) {
      // The added line end makes Emit write the rest, though no new bytes come with the call.
      source.pending += '\n';
      Emit(source, "", 0);
    }
  }
}

}  // namespace tk::launch
