// An output stream buffer over a file descriptor of the host, for the
// console and error streams of a service that a host program started. A
// reader that takes nothing (a full pipe) never holds the service past its
// stop: the buffer waits for room in short polls and gives up once the stop
// is set, losing what it had.
#pragma once

#include <streambuf>

#include "platform/host_calls.h"

namespace tk::hostio {

class DescriptorStreamBuffer final : public std::streambuf {
 public:
  // `fd` stays the caller's; -1 takes output and drops it.
  DescriptorStreamBuffer(int fd, const platform::StopFlag& stop);
  ~DescriptorStreamBuffer() override { sync(); }
  DescriptorStreamBuffer(const DescriptorStreamBuffer&) = delete;
  DescriptorStreamBuffer& operator=(const DescriptorStreamBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes what the buffer holds; false when it could not.
  bool Drain();

  int fd_;
  const platform::StopFlag& stop_;
  char buffer_[4096];
};

}  // namespace tk::hostio
