// `tk40912trace profile`: a board host's pc samples as a flat profile per
// core by function, and as folded stacks ("core;function count") that
// flame-graph tools read.
#pragma once

#include <ostream>
#include <string>

namespace tk::tool {

struct ProfileOptions {
  std::string profile_file;
  std::string program;       // --program: overrides the program the file names, for cores of its kind
  std::string folded_file;   // --folded: where the folded stacks go (default PROFILE.folded)
};

// 0, or 1 with a message on `err`.
int WriteProfile(const ProfileOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tk::tool
