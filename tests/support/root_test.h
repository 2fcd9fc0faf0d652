// What the test programs that need root say and return when run without it.
#pragma once

namespace tk::test {

// The exit code of a skipped test program: ctest's SKIP_RETURN_CODE (tests/CMakeLists.txt).
inline constexpr int kSkipExitCode = 77;
inline constexpr const char* kNeedsRootMessage =
    "SKIPPED: needs root to build a network namespace and a veth pair; run the tests labelled root as root";

}  // namespace tk::test
