// TK40912_MUTEX and its kind as a system mutex object: CreateMutexW creates
// it or opens the existing one of that name, a thread that owns it may wait
// again (each wait needs its release), and a waiter after an owner that ended
// without releasing it gets WAIT_ABANDONED and owns it.
#include <windows.h>

#include "platform/named_mutex.h"
#include "win32_text.h"

namespace tk::platform {

struct NamedMutex::Block {
  HANDLE handle = nullptr;
};

NamedMutex::~NamedMutex() { Close(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

bool NamedMutex::Open(std::string_view name) noexcept {
  Close();
  // A '\' would name another namespace of the object manager.
  if (name.empty() || name.size() > 200 || name.find_first_of("/\\") != std::string_view::npos) return false;
  try {
    const std::wstring wide = win32::Widen(name);
    if (wide.empty()) return false;
    const HANDLE handle = ::CreateMutexW(nullptr, FALSE, wide.c_str());
    if (handle == nullptr) return false;
    block_ = new Block{handle};
    return true;
  } catch (...) {
    return false;
  }
}

WaitResult NamedMutex::Wait() noexcept { return WaitFor(INFINITE); }

WaitResult NamedMutex::WaitFor(std::uint32_t milliseconds) noexcept {
  if (block_ == nullptr) return WaitResult::kFailed;
  switch (::WaitForSingleObject(block_->handle, milliseconds)) {
    case WAIT_OBJECT_0: return WaitResult::kAcquired;
    case WAIT_ABANDONED: return WaitResult::kAbandoned;
    case WAIT_TIMEOUT: return WaitResult::kTimeout;
    default: return WaitResult::kFailed;
  }
}

bool NamedMutex::Release() noexcept { return block_ != nullptr && ::ReleaseMutex(block_->handle) != 0; }

void NamedMutex::Close() noexcept {
  if (block_ == nullptr) return;
  ::CloseHandle(block_->handle);
  delete block_;
  block_ = nullptr;
}

}  // namespace tk::platform
