// The thread of one host I/O service: runs the service loop over a
// program's exchange areas until it is stopped. Any number of them may run
// in one process, one for each core served.
#pragma once

#include <atomic>
#include <thread>

#include "host_io_loop.h"
#include "trace/recorder.h"

namespace tk::hostio {

class ServiceThread {
 public:
  ServiceThread() = default;
  ~ServiceThread() { Stop(); }
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  // What the service's host calls and streams look at while they wait: set
  // once the stop is asked for.
  const platform::StopFlag& stop_flag() const { return stop_.Flag(); }

  // Starts the loop; `memory` and what `streams` names must outlive Stop().
  // The loop's passes and requests go on `track` of a timeline being recorded.
  void Start(BoardMemory& memory, const RingLayout& layout, const ServiceStreams& streams, trace::Track track = 0);
  // Asks the loop to end and waits until it has (a host call that waits on
  // the outside world gives up). True when an error had ended the loop
  // before; its message went to the error stream. Stopping twice, or a
  // thread never started, does nothing.
  bool Stop();
  bool running() const { return thread_.joinable(); }

 private:
  StopRequest stop_;
  std::thread thread_;
  std::atomic<bool> failed_{false};
};

}  // namespace tk::hostio
