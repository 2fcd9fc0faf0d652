// A small host program for the system tests, linked against the real
// libtk40912load.so: each command drives the board through the PL_ interface
// and reports through its exit code (0 success, 1 a PL_ call failed, 2 a
// check failed, 3 usage) and standard output.
//
//   pl_client count                       print the board count
//   pl_client open N                      open board N and close it again
//   pl_client firmware                    print "MAJOR.MINOR SERIAL" of board 0
//   pl_client reset                       reset board 0, print the result
//   pl_client write CLUSTER CORE ADDR WORD...  write words at ADDR of that core
//   pl_client hammer SEED ROUNDS          word and block accesses, every word checked
//   pl_client block-check WORDS [TRIES]   write a block of WORDS words, read it back, compare;
//                                         opening the board is tried up to TRIES times (default 1),
//                                         each transfer once
//   pl_client block-loop WORDS            endless 'WORDS'-word block writes (to be killed)
//   pl_client hold-mutex                  take TK40912_MUTEX, say "held", sleep (to be killed)
//   pl_client read-two                    two block reads of board 0, print their PL_ codes
//   pl_client load CLUSTER CORE FILE      PL_LoadProgramFile into that core, print its PL_ code
//   pl_client probe-reads COUNT STRIDE    COUNT one-word reads of the central core from byte
//                                         address 0x100000, STRIDE bytes apart; each must read 0
//   pl_client write-read-pairs COUNT      COUNT pairs of a one-word write and its read-back on one
//                                         open board; prints "pair I: WRITE-CODE READ-CODE ok|bad"
//
// With TK_TEST_EDCL=HOSTMAC/BOARDMAC (as 1A-2B-3C-4D-5E-6F) the board is
// reached over EDCL.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/named_mutex.h"
#include "tk40912load.h"

namespace {

uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

struct Board {
  BoardDesc* board = nullptr;
  ~Board() {
    if (board != nullptr) PL_CloseBoardDesc(board);
  }
};

struct Access {
  AccessDesc* access = nullptr;
  ~Access() {
    if (access != nullptr) PL_CloseAccess(access);
  }
};

bool OpenCore(Board& board, Access& access, int32_t cluster, int32_t core) {
  if (board.board == nullptr && PL_GetBoardDesc(0, &board.board) != PL_OK) return false;
  const CoreAddr address{core, cluster};
  return PL_GetAccess(board.board, &address, &access.access) == PL_OK;
}

// A pseudo-random word sequence that each hammering process owns.
uint32_t Pattern(uint32_t seed, uint32_t round, uint32_t index) {
  uint32_t x = seed * 0x9E3779B9u ^ round * 0x85EBCA6Bu ^ index * 0xC2B2AE35u;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  return x;
}

// Word accesses through the ARM cores of clusters 0 and 1 (two aperture
// windows) interleaved with block transfers through the central core; each
// process uses its own addresses, derived from the seed.
int Hammer(uint32_t seed, uint32_t rounds) {
  Board board;
  Access cluster0, cluster1, central;
  if (!OpenCore(board, cluster0, 0, -1) || !OpenCore(board, cluster1, 1, -1) || !OpenCore(board, central, -1, -1)) {
    return 1;
  }
  const uint32_t wordAddress = 0x80000 + 0x1000 * seed;    // in the register window
  const uint32_t blockAddress = 0x200000 + 0x10000 * seed;  // central-local byte address
  constexpr uint32_t kBlockWords = 2048;
  std::vector<uint32_t> block(kBlockWords), back(kBlockWords);
  for (uint32_t round = 0; round < rounds; ++round) {
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t a = Pattern(seed, round, i);
      const uint32_t b = ~a;
      if (PL_WriteRegister(cluster0.access, a, wordAddress + 4 * i) != PL_OK) return 1;
      if (PL_WriteRegister(cluster1.access, b, wordAddress + 4 * i) != PL_OK) return 1;
      uint32_t readA = 0, readB = 0;
      if (PL_ReadRegister(cluster0.access, &readA, wordAddress + 4 * i) != PL_OK) return 1;
      if (PL_ReadRegister(cluster1.access, &readB, wordAddress + 4 * i) != PL_OK) return 1;
      if (readA != a || readB != b) {
        std::printf("torn word: round %u index %u: %08X/%08X, wanted %08X/%08X\n", round, i, readA, readB, a, b);
        return 2;
      }
    }
    for (uint32_t i = 0; i < kBlockWords; ++i) block[i] = Pattern(seed + 1000, round, i);
    if (PL_WriteMemBlock(central.access, block.data(), blockAddress, kBlockWords) != PL_OK) return 1;
    if (PL_ReadMemBlock(central.access, back.data(), blockAddress, kBlockWords) != PL_OK) return 1;
    if (back != block) {
      std::printf("block mismatch in round %u\n", round);
      return 2;
    }
  }
  std::printf("ok %u rounds\n", rounds);
  return 0;
}

int BlockLoop(uint32_t words) {
  Board board;
  Access central;
  if (!OpenCore(board, central, -1, -1)) return 1;
  std::vector<uint32_t> block(words, 0x5A5A5A5A);
  std::printf("looping\n");
  std::fflush(stdout);
  for (;;) {
    if (PL_WriteMemBlock(central.access, block.data(), 0x1000000, words) != PL_OK) return 1;
  }
}

int HoldMutex() {
  tk::platform::NamedMutex mutex;
  if (!mutex.Open("TK40912_MUTEX")) return 1;
  const tk::platform::WaitResult result = mutex.Wait();
  if (result != tk::platform::WaitResult::kAcquired && result != tk::platform::WaitResult::kAbandoned) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int ProbeReads(uint32_t count, uint32_t stride) {
  Board board;
  Access central;
  if (!OpenCore(board, central, -1, -1)) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word = 0xFFFFFFFF;
    if (PL_ReadMemBlock(central.access, &word, 0x100000 + i * stride, 1) != PL_OK) return 1;
    if (word != 0) return 2;
  }
  return 0;
}

int WriteReadPairs(uint32_t count) {
  Board board;
  Access central;
  if (!OpenCore(board, central, -1, -1)) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t address = 0x1000000 + 4 * i;
    const uint32_t value = 0xA5000000 | i;
    uint32_t back = 0;
    const int32_t written = PL_WriteMemBlock(central.access, &value, address, 1);
    const int32_t read = PL_ReadMemBlock(central.access, &back, address, 1);
    const bool ok = written == PL_OK && read == PL_OK && back == value;
    std::printf("pair %u: %d %d %s\n", i, written, read, ok ? "ok" : "bad");
  }
  return 0;
}

bool ParseMac(const char* text, uint8_t mac[6]) {
  unsigned bytes[6];
  if (std::sscanf(text, "%x-%x-%x-%x-%x-%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(bytes[i]);
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  const std::string command = argv[1];
  if (const char* edcl = std::getenv("TK_TEST_EDCL"); edcl != nullptr && *edcl != '\0') {
    const char* slash = std::strchr(edcl, '/');
    uint8_t host[6], board[6];
    if (slash == nullptr || !ParseMac(edcl, host) || !ParseMac(slash + 1, board)) return 3;
    if (PL_SetChannelEDCL(host, board) != PL_OK) return 1;
  }
  if (command == "probe-reads" && argc == 4) return ProbeReads(Number(argv[2]), Number(argv[3]));
  if (command == "write-read-pairs" && argc == 3) return WriteReadPairs(Number(argv[2]));
  if (command == "count") {
    uint32_t count = 0;
    if (PL_GetBoardCount(&count) != PL_OK) return 1;
    std::printf("%u\n", count);
    return 0;
  }
  if (command == "open" && argc == 3) {
    BoardDesc* board = nullptr;
    if (PL_GetBoardDesc(Number(argv[2]), &board) != PL_OK) return 1;
    return PL_CloseBoardDesc(board) == PL_OK ? 0 : 1;
  }
  if (command == "firmware") {
    Board board;
    uint32_t major = 0, minor = 0, serial = 0;
    if (PL_GetBoardDesc(0, &board.board) != PL_OK || PL_GetFirmwareVersion(board.board, &major, &minor) != PL_OK ||
        PL_GetSerialNumber(board.board, &serial) != PL_OK) {
      return 1;
    }
    std::printf("%u.%u %08X\n", major, minor, serial);
    return 0;
  }
  if (command == "reset") {
    Board board;
    if (PL_GetBoardDesc(0, &board.board) != PL_OK) return 1;
    const int32_t result = PL_ResetBoard(board.board);
    std::printf("%d\n", result);
    return result == PL_OK ? 0 : 1;
  }
  if (command == "write" && argc >= 6) {
    Board board;
    Access core;
    const auto cluster = static_cast<int32_t>(std::strtol(argv[2], nullptr, 0));
    if (!OpenCore(board, core, cluster, static_cast<int32_t>(std::strtol(argv[3], nullptr, 0)))) return 1;
    std::vector<uint32_t> words;
    for (int i = 5; i < argc; ++i) words.push_back(Number(argv[i]));
    return PL_WriteMemBlock(core.access, words.data(), Number(argv[4]), static_cast<uint32_t>(words.size())) ==
                   PL_OK
               ? 0
               : 1;
  }
  if (command == "hammer" && argc == 4) return Hammer(Number(argv[2]), Number(argv[3]));
  if (command == "block-check" && (argc == 3 || argc == 4)) {
    Board board;
    Access central;
    const uint32_t tries = argc == 4 ? Number(argv[3]) : 1;
    bool opened = false;
    for (uint32_t i = 0; i < tries && !opened; ++i) opened = OpenCore(board, central, -1, -1);
    if (!opened) return 1;
    const uint32_t words = Number(argv[2]);
    std::vector<uint32_t> block(words), back(words);
    for (uint32_t i = 0; i < words; ++i) block[i] = Pattern(7, 0, i);
    if (PL_WriteMemBlock(central.access, block.data(), 0x1000000, words) != PL_OK) return 1;
    if (PL_ReadMemBlock(central.access, back.data(), 0x1000000, words) != PL_OK) return 1;
    if (back != block) return 2;
    std::printf("ok\n");
    return 0;
  }
  if (command == "block-loop" && argc == 3) return BlockLoop(Number(argv[2]));
  if (command == "hold-mutex") return HoldMutex();
  if (command == "load" && argc == 5) {
    Board board;
    Access core;
    const auto cluster = static_cast<int32_t>(std::strtol(argv[2], nullptr, 0));
    if (!OpenCore(board, core, cluster, static_cast<int32_t>(std::strtol(argv[3], nullptr, 0)))) return 1;
    const int32_t result = PL_LoadProgramFile(core.access, argv[4]);
    std::printf("%d\n", result);
    return 0;
  }
  if (command == "read-two") {
    Board board;
    Access central;
    if (!OpenCore(board, central, -1, -1)) return 1;
    // Two reads: the first one served, the second one where a failing host dies.
    std::vector<uint32_t> words(256);
    const int32_t first = PL_ReadMemBlock(central.access, words.data(), 0x1C000, 256);
    const int32_t second = PL_ReadMemBlock(central.access, words.data(), 0x1C000, 256);
    std::printf("%d %d\n", first, second);
    return 0;
  }
  return 3;
}
