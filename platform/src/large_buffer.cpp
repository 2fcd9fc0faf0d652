#include "platform/large_buffer.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace tk::platform {

namespace {

// Below this a buffer is left to small pages: huge pages would only waste
// memory, and the faults are few.
constexpr std::size_t kHugePage = 2u << 20;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) noexcept {
  if (size == 0) return;
#if defined(_WIN32)
  void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) return;
  data_ = static_cast<std::uint8_t*>(memory);
  mapped_ = size;
#else
  if (size < kHugePage) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    data_ = static_cast<std::uint8_t*>(memory);
    mapped_ = size;
  } else {
    // Huge pages need an aligned range: map one huge page more, then hand
    // back the ends around the aligned part.
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < size) return;
    void* memory =
        ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    auto* base = static_cast<std::uint8_t*>(memory);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    auto* aligned = base + ((kHugePage - address % kHugePage) % kHugePage);
    if (aligned > base) ::munmap(base, static_cast<std::size_t>(aligned - base));
    const std::size_t tail = static_cast<std::size_t>(base + rounded + kHugePage - (aligned + rounded));
    if (tail > 0) ::munmap(aligned + rounded, tail);
    // Only advice: without huge pages the buffer still works.
    ::madvise(aligned, rounded, MADV_HUGEPAGE);
    data_ = aligned;
    mapped_ = rounded;
  }
#endif
  size_ = size;
}

LargeBuffer::~LargeBuffer() { Release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void LargeBuffer::Release() noexcept {
  if (data_ == nullptr) return;
#if defined(_WIN32)
  ::VirtualFree(data_, 0, MEM_RELEASE);
#else
  ::munmap(data_, mapped_);
#endif
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace tk::platform
