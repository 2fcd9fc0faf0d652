// The load library's calls as the loader makes them (traced::PL_...), each
// one a span on the calling thread's track with its size and result; with
// recording off a call costs one branch more.
#pragma once

#include <cstdint>

#include "run_tracks.h"
#include "tk40912load.h"

namespace tk::run {

// Runs `call` (a call of the library) and records it as `name` with `bytes`.
template <typename Call>
int32_t TracedCall(const char* name, uint64_t bytes, Call call) {
  if (!trace::On()) return call();
  const uint64_t start = trace::Now();
  const int32_t result = call();
  trace::Span(trace::ThreadTrack(), name, start, trace::Now(), {{"bytes", bytes}, {"result", result}});
  return result;
}

// The size of a program file, for its load's span.
uint64_t ProgramFileBytes(const char* file_name);
// The load of a program into a core, from `started` (a trace::Now() value)
// to now, with its file's full path, so that a profile and a fault of the
// board name the program each core ran. It begins where the load began: the
// load starts the core, which may fault before the load call returns.
void TraceProgramLoad(const char* file_name, const CoreAddr& core, int32_t result, uint64_t started);

namespace traced {

#define TK_TRACED_CALL(name, bytes, ...) TracedCall(#name, bytes, [&] { return ::name(__VA_ARGS__); })

inline int32_t PL_GetBoardCount(uint32_t* count) { return TK_TRACED_CALL(PL_GetBoardCount, 4, count); }
inline int32_t PL_GetBoardDesc(uint32_t number, BoardDesc** board) {
  return TK_TRACED_CALL(PL_GetBoardDesc, 0, number, board);
}
inline int32_t PL_CloseBoardDesc(BoardDesc* board) { return TK_TRACED_CALL(PL_CloseBoardDesc, 0, board); }
inline int32_t PL_SetChannelEDCL(const uint8_t host_mac[6], const uint8_t board_mac[6]) {
  return TK_TRACED_CALL(PL_SetChannelEDCL, 12, host_mac, board_mac);
}
inline int32_t PL_GetFirmwareVersion(BoardDesc* board, uint32_t* major, uint32_t* minor) {
  return TK_TRACED_CALL(PL_GetFirmwareVersion, 8, board, major, minor);
}
inline int32_t PL_ResetBoard(BoardDesc* board) { return TK_TRACED_CALL(PL_ResetBoard, 0, board); }
inline int32_t PL_LoadInitCode(BoardDesc* board) { return TK_TRACED_CALL(PL_LoadInitCode, 0, board); }
inline int32_t PL_GetAccess(BoardDesc* board, const CoreAddr* core, AccessDesc** access) {
  return TK_TRACED_CALL(PL_GetAccess, 0, board, core, access);
}
inline int32_t PL_CloseAccess(AccessDesc* access) { return TK_TRACED_CALL(PL_CloseAccess, 0, access); }
inline int32_t PL_ReadMemBlock(AccessDesc* access, uint32_t* buffer, uint32_t address, uint32_t count) {
  return TK_TRACED_CALL(PL_ReadMemBlock, uint64_t{count} * 4, access, buffer, address, count);
}
inline int32_t PL_WriteMemBlock(AccessDesc* access, const uint32_t* buffer, uint32_t address, uint32_t count) {
  return TK_TRACED_CALL(PL_WriteMemBlock, uint64_t{count} * 4, access, buffer, address, count);
}
inline int32_t PL_LoadProgramFile(AccessDesc* access, const char* file_name) {
  return TK_TRACED_CALL(PL_LoadProgramFile, trace::On() ? ProgramFileBytes(file_name) : 0, access, file_name);
}
inline int32_t PL_GetStatus(AccessDesc* access, uint32_t* status) { return TK_TRACED_CALL(PL_GetStatus, 4, access, status); }
inline int32_t PL_GetResult(AccessDesc* access, uint32_t* result) { return TK_TRACED_CALL(PL_GetResult, 4, access, result); }
inline int32_t PL_Sync(AccessDesc* access, int32_t value, int32_t* returned) {
  return TK_TRACED_CALL(PL_Sync, 12, access, value, returned);
}
inline int32_t PL_WriteRegister(AccessDesc* access, uint32_t value, uint32_t address) {
  return TK_TRACED_CALL(PL_WriteRegister, 4, access, value, address);
}
inline int32_t PL_SetTimeout(uint32_t milliseconds) { return TK_TRACED_CALL(PL_SetTimeout, 0, milliseconds); }

#undef TK_TRACED_CALL

}  // namespace traced

}  // namespace tk::run
