// How much longer the bounds of the tests' waits on other threads and
// processes are in this build: the sanitizer builds run several times slower
// (TK_TEST_WAIT_SCALE, set in tests/CMakeLists.txt).
#pragma once

namespace tk::test {

#ifdef TK_TEST_WAIT_SCALE
inline constexpr int kWaitScale = TK_TEST_WAIT_SCALE;
#else
inline constexpr int kWaitScale = 1;
#endif

}  // namespace tk::test
