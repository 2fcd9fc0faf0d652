// Loads tk40912load.dll as a host program would, with LoadLibrary, finds
// each named export with GetProcAddress and calls the ones that answer on a
// machine without a board:
//
//   exports_check NAME...
//
// Prints one line per missing export and per wrong answer; exit code 0 when
// every name is there and every answer is right.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "tk40912load.h"

namespace {

int g_failures = 0;

void Expect(bool condition, const char* what) {
  if (condition) return;
  std::printf("FAIL %s\n", what);
  ++g_failures;
}

}  // namespace

int main(int argc, char** argv) {
  const HMODULE library = ::LoadLibraryW(L"tk40912load.dll");
  if (library == nullptr) {
    std::printf("FAIL LoadLibrary(tk40912load.dll): error %lu\n", static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (::GetProcAddress(library, argv[i]) == nullptr) {
      std::printf("FAIL missing export %s\n", argv[i]);
      ++g_failures;
    }
  }
  const auto bind = [&](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(library, name)); };
  const auto get_version = reinterpret_cast<decltype(&PL_GetVersion)>(bind("PL_GetVersion"));
  const auto get_count = reinterpret_cast<decltype(&PL_GetBoardCount)>(bind("PL_GetBoardCount"));
  const auto get_board = reinterpret_cast<decltype(&PL_GetBoardDesc)>(bind("PL_GetBoardDesc"));
  const auto set_edcl = reinterpret_cast<decltype(&PL_SetChannelEDCL)>(bind("PL_SetChannelEDCL"));
  const auto close_board = reinterpret_cast<decltype(&PL_CloseBoardDesc)>(bind("PL_CloseBoardDesc"));
  if (get_version == nullptr || get_count == nullptr || get_board == nullptr || set_edcl == nullptr ||
      close_board == nullptr) {
    std::printf("exports: %d failures\n", g_failures);
    return 1;
  }

  uint32_t major = 99;
  uint32_t minor = 99;
  Expect(get_version(&major, &minor) == PL_OK && major == 1 && minor == 0, "PL_GetVersion gives 1.0");
  // No driver: the setup class does not exist, which is no board at all.
  uint32_t count = 77;
  Expect(get_count(&count) == PL_OK && count == 0, "PL_GetBoardCount gives PL_OK and 0 boards");
  BoardDesc* board = nullptr;
  Expect(get_board(100, &board) == PL_ERROR && board == nullptr, "PL_GetBoardDesc(100) gives PL_ERROR");
  Expect(get_board(0, &board) == PL_ERROR && board == nullptr, "PL_GetBoardDesc(0) without a device: PL_ERROR");
  Expect(close_board(nullptr) == PL_ERROR, "PL_CloseBoardDesc(null) gives PL_ERROR");
  // With the debug link chosen, counting is not supported and stores nothing.
  const uint8_t host_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  const uint8_t board_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
  Expect(set_edcl(host_mac, board_mac) == PL_OK, "PL_SetChannelEDCL gives PL_OK");
  count = 77;
  Expect(get_count(&count) == PL_NOT_SUPPORTED && count == 77, "PL_GetBoardCount on EDCL gives PL_NOT_SUPPORTED");
  std::printf("exports: %d names, %d failures\n", argc - 1, g_failures);
  return g_failures == 0 ? 0 : 1;
}
