// Board locks live in the board host's device directory, which the Windows
// build does not have: every lock is refused with the reason.
#include "platform/board_lock.h"

namespace tk::platform {

std::optional<BoardLockMode> ParseBoardLockMode(std::string_view text) {
  if (text == "wait") return BoardLockMode::Wait;
  if (text == "fail") return BoardLockMode::Fail;
  if (text == "none") return BoardLockMode::None;
  return std::nullopt;
}

std::string BoardLock::FilePath(const std::string& directory, std::uint32_t number) {
  return directory + "\\board" + std::to_string(number) + ".lock";
}

std::unique_ptr<BoardLock> BoardLock::Take(std::uint32_t number, bool, const std::function<void(const std::string&)>&,
                                           std::string& error) {
  error = "board " + std::to_string(number) + " cannot be held here: board locks need a board host's device directory";
  return nullptr;
}

BoardLock::~BoardLock() = default;

}  // namespace tk::platform
