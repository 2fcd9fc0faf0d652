// Board locks live in the board host's device directory, which the Windows
// build does not have: every lock is refused with the reason.
#include "platform/board_lock.h"

namespace tk::platform {

std::unique_ptr<BoardLock> BoardLock::Take(std::uint32_t number, bool, const std::function<void(const std::string&)>&,
                                           std::string& error) {
  error = "board " + std::to_string(number) + " cannot be held here: board locks need a board host's device directory";
  return nullptr;
}

BoardLock::~BoardLock() = default;

}  // namespace tk::platform
