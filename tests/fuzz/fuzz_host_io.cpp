// Feeds arbitrary status blocks and ring contents to the host I/O service
// loop through board memory in process, with a host whose calls touch
// nothing. The loop must end every input with a pass or a ServiceError,
// never reading or writing outside the board's areas or its own buffers.
//
// Input: 8 status words, then ring words (the rest of the input, at most
// the ring), then the same status with a second set of positions for a
// second pass. The layout unit (word or byte addresses) comes from the
// first byte.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host_io_loop.h"

namespace {

using namespace tk::hostio;

constexpr uint32_t kStatusAddr = 0x100000;
constexpr uint32_t kRingAddr = 0x100020;

class Memory : public BoardMemory {
 public:
  Memory() : status(TK_RPC_STATUS_WORDS, 0), ring(TK_RPC_AREA_WORDS, 0) {}
  void Reset(uint32_t unit) {
    unit_ = unit;
    std::fill(status.begin(), status.end(), 0);
    std::fill(ring.begin(), ring.end(), 0);
  }
  bool Read(uint32_t address, uint32_t* words, uint32_t count) override {
    uint32_t* from = Locate(address, count);
    if (from == nullptr) return false;
    std::memcpy(words, from, size_t{count} * 4);
    return true;
  }
  bool Write(uint32_t address, const uint32_t* words, uint32_t count) override {
    uint32_t* to = Locate(address, count);
    if (to == nullptr) return false;
    std::memcpy(to, words, size_t{count} * 4);
    return true;
  }
  uint32_t unit_ = 1;
  std::vector<uint32_t> status;
  std::vector<uint32_t> ring;

 private:
  uint32_t* Locate(uint32_t address, uint32_t count) {
    if (address >= kStatusAddr && address < kRingAddr) {
      const uint64_t first = (address - kStatusAddr) / unit_;
      if ((address - kStatusAddr) % unit_ == 0 && first + count <= status.size()) return status.data() + first;
      __builtin_trap();  // the loop asked for words outside the status block
    }
    const uint64_t first = (address - kRingAddr) / unit_;
    if (address >= kRingAddr && (address - kRingAddr) % unit_ == 0 && first + count <= ring.size()) {
      return ring.data() + first;
    }
    __builtin_trap();  // outside the ring and reply block
  }
};

// A host whose calls succeed or fail without touching anything.
class InertHost : public HostCalls {
 public:
  int GetChar(const tk::platform::StopFlag&) override { return ++calls % 3 == 0 ? EOF : 'c'; }
  int Open(const char*, int) override { return ++calls % 2 == 0 ? 5 : -1; }
  int Close(int) override { return 0; }
  ssize_t Read(int, uint8_t* out, size_t count) override {
    const size_t n = count / 2 + 1 > count ? count : count / 2 + 1;
    std::memset(out, 'r', n);
    return static_cast<ssize_t>(n);
  }
  ssize_t ReadText(int, uint8_t* out, size_t count, int&) override {
    std::memset(out, 't', count);
    return static_cast<ssize_t>(count);
  }
  ssize_t Write(int, const uint8_t* data, size_t count) override {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < count; ++i) sink = static_cast<uint8_t>(sink + data[i]);
    return static_cast<ssize_t>(count / 2);
  }
  ssize_t WriteText(int fd, const uint8_t* data, size_t count) override { return Write(fd, data, count); }
  off_t Seek(int, off_t offset, int) override { return offset; }
  int Rename(const char*, const char*) override { return -1; }
  int Remove(const char*) override { return 0; }
  const char* GetEnv(const char* name) override { return std::strlen(name) % 2 == 0 ? "value" : nullptr; }
  int System(const char*, const tk::platform::StopFlag&) override { return 7; }
  int Fstat(int, tk::platform::crt::CrtStat& out) override {
    out.size = 5;
    return 0;
  }
  void FlushAll() override {}
  unsigned calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + 32) return 0;
  const uint32_t unit = (data[0] & 1) != 0 ? 4 : 1;
  ++data;
  --size;
  // Allocated once: a fresh 1.3 MB per input would cost more than the pass.
  static Memory memory;
  memory.Reset(unit);
  std::memcpy(memory.status.data(), data, 32);
  data += 32;
  size -= 32;
  uint32_t second[4] = {};
  if (size >= 16) {
    std::memcpy(second, data + size - 16, 16);
    size -= 16;
  }
  // The status positions are mostly near the ring, so that passes get far.
  for (int i = 1; i <= 2; ++i) {
    memory.status[i] = kRingAddr + (memory.status[i] % (TK_RPC_RING_WORDS + 4)) * unit + ((memory.status[i] >> 30) & 1);
  }
  const size_t words = std::min<size_t>(size / 4, TK_RPC_RING_WORDS);
  std::memcpy(memory.ring.data(), data, words * 4);

  std::ostringstream console, errors;
  InertHost host;
  HostIoLoop loop(memory, RingLayout{kStatusAddr, kRingAddr, unit}, ServiceStreams{&console, &errors, &host});
  try {
    loop.Pass();
    memory.status[0] = second[0];
    memory.status[1] = kRingAddr + (second[1] % (TK_RPC_RING_WORDS + 4)) * unit;
    memory.status[2] = kRingAddr + (second[2] % (TK_RPC_RING_WORDS + 4)) * unit;
    memory.status[6] = second[3] % (TK_RPC_REPLY_WORDS + 2);
    loop.Pass();
  } catch (const ServiceError&) {
  }
  return 0;
}
