// libtk40912load.so exports exactly the 23 PL_ functions under their plain
// names, and nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Runs nm over the library's defined dynamic symbols and sorts each name by its type letter: T, a
// global code symbol, goes into one set and everything else into the other. The first set must
// equal the list below and the second must be empty, so a missing function, an extra one or an
// exported variable each fails.
TEST(Exports, DynamicSymbolTableHoldsExactlyThePlFunctions) {
  const std::string command = std::string("nm -D --defined-only ") + LIBTK40912LOAD_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  std::set<std::string> others;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char type = 0;
    char name[400] = {};
    // Skips the address column and needs both remaining fields; the width 399 leaves room for the
    // terminating zero.
    if (std::sscanf(line, "%*s %c %399s", &type, name) != 2) continue;
    (type == 'T' ? functions : others).insert(name);
  }
  // popen succeeds even if the shell cannot run nm, so only the exit status shows that the listing
  // is real.
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> expected = {
      "PL_GetBoardCount",    "PL_GetBoardDesc",   "PL_CloseBoardDesc",      "PL_SetChannelEDCL",
      "PL_GetFirmwareVersion", "PL_GetSerialNumber", "PL_ResetBoard",        "PL_LoadInitCode",
      "PL_GetAccess",        "PL_CloseAccess",    "PL_ReadMemBlock",        "PL_WriteMemBlock",
      "PL_ReadRegister",     "PL_WriteRegister",  "PL_LoadProgram",         "PL_LoadProgramFile",
      "PL_LoadProgramFile_Int", "PL_GetStatus",   "PL_GetResult",           "PL_Sync",
      "PL_SyncArray",        "PL_SetTimeout",     "PL_GetVersion"};
  EXPECT_EQ(functions, expected);
  EXPECT_THAT(others, ::testing::IsEmpty());
}

}  // namespace
