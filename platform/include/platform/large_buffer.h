// A buffer for whole transfers (megabytes of board memory, a program's
// segment, a host file). It is mapped memory, asked to be backed by huge
// pages when it is large: filling 16 MiB of fresh small pages costs about
// 4,000 page faults, which on a virtual machine take longer than the copy.
// Its bytes are not initialised; an empty buffer is a valid object whose
// data() is null.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tk::platform {

class LargeBuffer {
 public:
  LargeBuffer() noexcept = default;
  // Size 0, or no memory, gives an empty buffer.
  explicit LargeBuffer(std::size_t size) noexcept;
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  template <typename T>
  T* as() const noexcept {
    return reinterpret_cast<T*>(data_);
  }

 private:
  void Release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace tk::platform
