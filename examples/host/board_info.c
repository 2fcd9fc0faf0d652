/* A program built against an installed libtk40912load: opens each board and
 * prints the library's version and each board's firmware version and serial
 * number. Exits 1 on any error, naming the call and its code. */
#include <inttypes.h>
#include <stdio.h>

#include <tk40912load.h>

static int Check(const char* call, int32_t code) {
  if (code != PL_OK) fprintf(stderr, "board_info: %s failed with code %" PRId32 "\n", call, code);
  return code == PL_OK;
}

int main(void) {
  uint32_t major = 0, minor = 0, count = 0;
  if (!Check("PL_GetVersion", PL_GetVersion(&major, &minor))) return 1;
  printf("library %" PRIu32 ".%" PRIu32 "\n", major, minor);
  if (!Check("PL_GetBoardCount", PL_GetBoardCount(&count))) return 1;
  printf("boards %" PRIu32 "\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    BoardDesc* board = NULL;
    uint32_t serial = 0;
    if (!Check("PL_GetBoardDesc", PL_GetBoardDesc(i, &board))) return 1;
    const int ok = Check("PL_GetFirmwareVersion", PL_GetFirmwareVersion(board, &major, &minor)) &&
                   Check("PL_GetSerialNumber", PL_GetSerialNumber(board, &serial));
    if (ok) printf("board %" PRIu32 ": firmware %" PRIu32 ".%" PRIu32 " serial 0x%" PRIX32 "\n", i, major, minor, serial);
    if (!Check("PL_CloseBoardDesc", PL_CloseBoardDesc(board)) || !ok) return 1;
  }
  return 0;
}
