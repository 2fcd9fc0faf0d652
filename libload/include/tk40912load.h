/* Public interface of the TK409.12 load library (libtk40912load).
 *
 * A host program opens a board as a BoardDesc and reaches one processor core
 * of it through an AccessDesc. Every function returns one of the PL_ codes
 * below and passes its results through pointer arguments; a null output
 * pointer only suppresses the store. Close every AccessDesc of a board before
 * the board itself.
 */
#ifndef TK40912LOAD_H
#define TK40912LOAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(TK40912LOAD_BUILD)
#define PL_API __declspec(dllexport)
#elif defined(_WIN32)
#define PL_API __declspec(dllimport)
#elif defined(TK40912LOAD_BUILD)
#define PL_API __attribute__((visibility("default")))
#else
#define PL_API
#endif

enum {
  PL_OK = 0,
  PL_ERROR = 1,
  PL_TIMEOUT = 2,
  PL_FILE_ERROR = 3,
  PL_RANGE_ERROR = 4,
  PL_NOT_SUPPORTED = -1
};

/* One processor of the board. core 0..3: a VX core of the cluster; core -1:
 * the cluster's ARM core, or with cluster -1 the central ARM core. */
typedef struct CoreAddr {
  int32_t core;
  int32_t cluster;
} CoreAddr;

typedef struct BoardDesc BoardDesc;
typedef struct AccessDesc AccessDesc;

PL_API int32_t PL_GetBoardCount(uint32_t* count);
PL_API int32_t PL_GetBoardDesc(uint32_t board_number, BoardDesc** board);
PL_API int32_t PL_CloseBoardDesc(BoardDesc* board);
PL_API int32_t PL_SetChannelEDCL(const uint8_t host_mac[6], const uint8_t board_mac[6]);
PL_API int32_t PL_GetFirmwareVersion(BoardDesc* board, uint32_t* major, uint32_t* minor);
PL_API int32_t PL_GetSerialNumber(BoardDesc* board, uint32_t* serial);
PL_API int32_t PL_ResetBoard(BoardDesc* board);
PL_API int32_t PL_LoadInitCode(BoardDesc* board);
PL_API int32_t PL_GetAccess(BoardDesc* board, const CoreAddr* core, AccessDesc** access);
PL_API int32_t PL_CloseAccess(AccessDesc* access);
PL_API int32_t PL_ReadMemBlock(AccessDesc* access, uint32_t* buffer, uint32_t address, uint32_t count);
PL_API int32_t PL_WriteMemBlock(AccessDesc* access, const uint32_t* buffer, uint32_t address, uint32_t count);
PL_API int32_t PL_ReadRegister(AccessDesc* access, uint32_t* value, uint32_t address);
PL_API int32_t PL_WriteRegister(AccessDesc* access, uint32_t value, uint32_t address);
PL_API int32_t PL_LoadProgram(AccessDesc* access, const void* image, uint32_t size);
PL_API int32_t PL_LoadProgramFile(AccessDesc* access, const char* file_name);
PL_API int32_t PL_LoadProgramFile_Int(AccessDesc* access, const char* file_name);
PL_API int32_t PL_GetStatus(AccessDesc* access, uint32_t* status);
PL_API int32_t PL_GetResult(AccessDesc* access, uint32_t* result);
PL_API int32_t PL_Sync(AccessDesc* access, int32_t value, int32_t* returned);
PL_API int32_t PL_SyncArray(AccessDesc* access, int32_t value, int32_t word2, int32_t word3,
                            int32_t* out_value, int32_t* out_word2, int32_t* out_word3);
PL_API int32_t PL_SetTimeout(uint32_t milliseconds);
PL_API int32_t PL_GetVersion(uint32_t* major, uint32_t* minor);

#ifdef __cplusplus
}
#endif

#endif /* TK40912LOAD_H */
