// The consoles of a job's cores on one terminal: each core's service writes
// into a pipe of its own; one thread copies what arrives to standard output
// (or error) a whole line at a time, each line after its core's place, so
// lines of different cores never mix. The launcher's own lines go through
// the same lock.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tk::launch {

class ConsoleLines {
 public:
  ConsoleLines() = default;
  ~ConsoleLines();  // Finish()
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;

  // A new source: the write end of a pipe whose lines go to `target` (a
  // descriptor) after `prefix`; -1 when no pipe can be made. The caller
  // hands it on and closes its own copy. Before Start() only.
  int AddSource(const std::string& prefix, int target);
  void Start();
  // Waits until every source's writers have closed it (bounded by
  // `patience_ms`), writes a last line that had no end, and ends the thread.
  void Finish(int patience_ms = 5000);
  // A line of the launcher's own on `target`, never inside a core's line.
  void Print(const std::string& text, int target = 1);

 private:
  struct Source {
    int read = -1;
    int target = 1;
    std::string prefix;
    std::string pending;  // a line begun, not yet ended
  };
  void Copy();
  void Emit(Source& source, const char* bytes, std::size_t count);
  void WriteAll(int target, const std::string& text);

  std::vector<Source> sources_;
  std::mutex lock_;
  int wake_[2] = {-1, -1};  // Finish() tells the thread through this pipe
  int patience_ms_ = 5000;
  std::thread thread_;
};

}  // namespace tk::launch
