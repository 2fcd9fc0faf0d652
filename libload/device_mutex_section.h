// Holds DeviceMutex for one device transaction: waits without time-out,
// accepts an abandoned mutex (its last owner died) as acquired, and releases
// it on every path out of the scope.
#pragma once

#include "platform/named_mutex.h"

namespace tk {

class DeviceMutexSection {
 public:
  explicit DeviceMutexSection(platform::NamedMutex& mutex) : mutex_(mutex) {
    const platform::WaitResult result = mutex_.Wait();
    held_ = result == platform::WaitResult::kAcquired || result == platform::WaitResult::kAbandoned;
  }
  ~DeviceMutexSection() {
    if (held_) mutex_.Release();
  }
  DeviceMutexSection(const DeviceMutexSection&) = delete;
  DeviceMutexSection& operator=(const DeviceMutexSection&) = delete;

  // False when the mutex could not be had: the transaction must not start.
  bool held() const { return held_; }

 private:
  platform::NamedMutex& mutex_;
  bool held_ = false;
};

}  // namespace tk
