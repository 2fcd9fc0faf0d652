// The limit of a loader's file transfer: a fresh process that opens the
// board, maps the host file into one buffer and moves it with a single block
// call, as bare as a transfer of that file can be.
//   raw_transfer send FILE ADDRESS        (central core, byte address, hex)
//   raw_transfer recv FILE ADDRESS WORDS  (the file is made WORDS words long)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tk40912load.h"

int main(int argc, char** argv) {
  const bool send = argc == 4 && std::strcmp(argv[1], "send") == 0;
  const bool recv = argc == 5 && std::strcmp(argv[1], "recv") == 0;
  if (!send && !recv) return 2;
  const auto address = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16));
  const int fd = send ? open(argv[2], O_RDONLY) : open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  size_t bytes = 0;
  if (send) {
    struct stat info;
    if (fstat(fd, &info) != 0) return 1;
    bytes = static_cast<size_t>(info.st_size);
  } else {
    bytes = 4 * std::strtoul(argv[4], nullptr, 16);
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return 1;
  }
  void* map = mmap(nullptr, bytes, send ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 1;
  close(fd);
  BoardDesc* board = nullptr;
  AccessDesc* central = nullptr;
  const CoreAddr core{-1, -1};
  if (PL_GetBoardDesc(0, &board) != PL_OK || PL_GetAccess(board, &core, &central) != PL_OK) return 1;
  const auto words = static_cast<uint32_t>(bytes / 4);
  const int result = send ? PL_WriteMemBlock(central, static_cast<uint32_t*>(map), address, words)
                          : PL_ReadMemBlock(central, static_cast<uint32_t*>(map), address, words);
  PL_CloseAccess(central);
  PL_CloseBoardDesc(board);
  munmap(map, bytes);
  return result == PL_OK ? 0 : 1;
}
