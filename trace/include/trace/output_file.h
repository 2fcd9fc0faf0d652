// A whole output file of a run (a report, a profile) written at once, with
// the reason when any part of it cannot be: a full disk shows only when the
// data leaves the process's buffer, so every write, the flush and the close
// are checked.
#pragma once

#include <string>
#include <string_view>

namespace tk::trace {

// Writes `text` to `path` (made or emptied); false with the system's reason
// ("No space left on device") in `reason`.
bool WriteOutputFile(const std::string& path, std::string_view text, std::string& reason);

}  // namespace tk::trace
