// A job's hold on one board of a board host: a lock file beside the board's
// device in the device directory, locked with flock(2), so that the system
// drops the hold when its holder dies, however it dies. The holder writes
// its process id and name into the file, which a second taker names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tk::platform {

// The environment variables a job's board comes from: the board number,
// and the lock mode ("wait", "fail", or "none").
inline constexpr const char* kBoardEnv = "TK40912_BOARD";
inline constexpr const char* kBoardsEnv = "TK40912_BOARDS";
inline constexpr const char* kLockEnv = "TK40912_LOCK";

enum class BoardLockMode { None, Wait, Fail };

// "wait", "fail" or "none"; nothing for another text.
std::optional<BoardLockMode> ParseBoardLockMode(std::string_view text);

class BoardLock {
 public:
  // Takes the lock of board `number` of the board host whose device
  // directory the environment names. With `wait`, waits as long as another
  // holds it, after telling `waiting` who does; else fails at once. Null with
  // `error` ("board 0 is held by process 1234 (tk40912run)") when it cannot
  // be taken.
  static std::unique_ptr<BoardLock> Take(std::uint32_t number, bool wait,
                                         const std::function<void(const std::string&)>& waiting, std::string& error);
  ~BoardLock();
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;

  // The lock file of board `number` in `directory`.
  static std::string FilePath(const std::string& directory, std::uint32_t number);

 private:
  explicit BoardLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tk::platform
