// Board memory for the host I/O service's tests: the status block and the
// request ring with its reply block of one program, at the addresses its
// descriptor would use, and the program's side of the ring played by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host_io_loop.h"

namespace tk::test {

class FakeBoardMemory : public hostio::BoardMemory {
 public:
  struct Access {
    bool write;
    uint32_t address;
    uint32_t count;
  };

  // `unit` 1: word addresses (a VX core), 4: byte addresses (an ARM core).
  FakeBoardMemory(uint32_t status_addr, uint32_t ring_addr, uint32_t unit)
      : layout_{status_addr, ring_addr, unit}, status_(TK_RPC_STATUS_WORDS, 0), ring_(TK_RPC_AREA_WORDS, 0) {}

  bool Read(uint32_t address, uint32_t* words, uint32_t count) override {
    log.push_back({false, address, count});
    if (fail_reads) return false;
    uint32_t* from = Locate(address, count);
    if (from == nullptr) return false;
    std::copy(from, from + count, words);
    return true;
  }
  bool Write(uint32_t address, const uint32_t* words, uint32_t count) override {
    log.push_back({true, address, count});
    uint32_t* to = Locate(address, count);
    if (to == nullptr) return false;
    std::copy(words, words + count, to);
    return true;
  }

  const hostio::RingLayout& layout() const { return layout_; }
  uint32_t& status(uint32_t word) { return status_.at(word); }
  uint32_t reply(uint32_t word) const { return ring_.at(TK_RPC_RING_WORDS + word); }
  uint32_t ring(uint32_t word) const { return ring_.at(word); }
  uint32_t RingAddress(uint32_t word) const { return layout_.ring_addr + word * layout_.unit; }

  // The program's side: places a request at its write position, going on
  // at the ring start after the last ring word, and counts it.
  void Post(uint32_t service, const std::vector<uint32_t>& args) {
    Put(static_cast<uint32_t>(args.size()));
    Put(service);
    for (uint32_t word : args) Put(word);
    status_[1] = RingAddress(head_);
    status_[2] = RingAddress(TK_RPC_RING_WORDS);
    ++status_[0];
  }
  void PostText(uint32_t service, const std::string& text, std::vector<uint32_t> tail = {}) {
    std::vector<uint32_t> args(text.begin(), text.end());
    args.insert(args.end(), tail.begin(), tail.end());
    Post(service, args);
  }
  // Moves the program's write position (with no request), e.g. near the
  // ring's end before a test of the wrap.
  void SetHead(uint32_t word) { head_ = word; }
  uint32_t head() const { return head_; }
  void PutRaw(uint32_t word) { Put(word); }

  size_t Writes() const {
    size_t n = 0;
    for (const Access& a : log) n += a.write ? 1 : 0;
    return n;
  }

  std::vector<Access> log;
  bool fail_reads = false;

 private:
  void Put(uint32_t word) {
    ring_[head_] = word;
    head_ = (head_ + 1) % TK_RPC_RING_WORDS;
  }
  uint32_t* Locate(uint32_t address, uint32_t count) {
    const uint64_t unit = layout_.unit;
    if (address >= layout_.status_addr && (address - layout_.status_addr) % unit == 0) {
      const uint64_t first = (address - layout_.status_addr) / unit;
      if (first + count <= status_.size()) return status_.data() + first;
    }
    if (address >= layout_.ring_addr && (address - layout_.ring_addr) % unit == 0) {
      const uint64_t first = (address - layout_.ring_addr) / unit;
      if (first + count <= ring_.size()) return ring_.data() + first;
    }
    return nullptr;
  }

  hostio::RingLayout layout_;
  std::vector<uint32_t> status_;
  std::vector<uint32_t> ring_;
  uint32_t head_ = 0;
};

}  // namespace tk::test
