// What both the POSIX and the Windows board locks share: the modes' words
// and the lock file's name.
#include "platform/board_lock.h"

namespace tk::platform {

std::optional<BoardLockMode> ParseBoardLockMode(std::string_view text) {
  if (text == "wait") return BoardLockMode::Wait;
  if (text == "fail") return BoardLockMode::Fail;
  if (text == "none") return BoardLockMode::None;
  return std::nullopt;
}

std::string BoardLock::FilePath(const std::string& directory, std::uint32_t number) {
  return directory + "/board" + std::to_string(number) + ".lock";
}

}  // namespace tk::platform
