/*
 * Runs the host I/O loop on its own thread; Stop sets the stop flag, joins, and only then reads
 * the error result.
 */
#include "service_thread.h"

#include <exception>

namespace tk::hostio {

void ServiceThread::Start(BoardMemory& memory, const RingLayout& layout, const ServiceStreams& streams,
                          trace::Track track) {
  // Layout and streams are captured by value, since the caller's references may end before the
  // thread does.
  thread_ = std::thread([this, &memory, layout, streams, track] {
    trace::SetThreadTrack(track);
    try {
      HostIoLoop loop(memory, layout, streams);
      failed_ = loop.Run(stop_);
    } catch (const std::exception& error) {  // no memory for the loop's buffers
      *streams.errors << "\nerror in VX_IO_Service: " << error.what() << "\n" << std::flush;
      failed_ = true;
    }
  });
}

bool ServiceThread::Stop() {
  if (thread_.joinable()) {
    stop_.Set();
    thread_.join();
  }
  return failed_;
}

}  // namespace tk::hostio
