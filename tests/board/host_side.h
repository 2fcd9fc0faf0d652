// The host's side of a core's remote calls in a test: board memory as the
// host I/O service reaches it (addresses of the core's own view, translated
// to bus memory), and a host whose input and environment the test chooses.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "cores/core_view.h"
#include "host_io_loop.h"
#include "hw/bus_memory.h"

namespace tk::test {

// Blocks of words at the core's addresses: `unit` address units per word
// (4 for an ARM core's byte addresses, 1 for a VX core's word addresses).
// Writes go through `write_word`, the way the test's board takes a host write.
class CoreViewMemory final : public tk::hostio::BoardMemory {
 public:
  using WordWriter = std::function<void(std::uint32_t bus_address, std::uint32_t value)>;

  CoreViewMemory(sim::hw::BusMemory& memory, sim::cores::CoreView view, std::uint32_t unit, WordWriter write_word)
      : memory_(memory), view_(std::move(view)), unit_(unit), write_word_(std::move(write_word)) {}

  bool Read(std::uint32_t address, std::uint32_t* words, std::uint32_t count) override {
    const std::optional<std::uint32_t> bus = Bus(address, count);
    if (!bus) return false;
    for (std::uint32_t i = 0; i < count; ++i) words[i] = memory_.Read32(*bus + 4 * i);
    return true;
  }
  bool Write(std::uint32_t address, const std::uint32_t* words, std::uint32_t count) override {
    const std::optional<std::uint32_t> bus = Bus(address, count);
    if (!bus) return false;
    for (std::uint32_t i = 0; i < count; ++i) write_word_(*bus + 4 * i, words[i]);
    return true;
  }

 private:
  // The bus address of `count` words at `address`, or none when they are
  // not all in one memory region of the view.
  std::optional<std::uint32_t> Bus(std::uint32_t address, std::uint32_t count) const {
    const std::uint64_t byte = std::uint64_t{address} * (4 / unit_);
    const std::uint64_t length = std::uint64_t{count} * 4;
    if (byte + length > 0x100000000ull) return std::nullopt;
    const sim::cores::Region* region =
        sim::cores::FindRegion(view_, static_cast<std::uint32_t>(byte), static_cast<std::uint32_t>(length));
    if (region == nullptr || region->kind != sim::cores::RegionKind::Memory) return std::nullopt;
    return region->bus + (static_cast<std::uint32_t>(byte) - region->begin);
  }

  sim::hw::BusMemory& memory_;
  const sim::cores::CoreView view_;
  const std::uint32_t unit_;
  const WordWriter write_word_;
};

// A host with standard input, the environment and the flushes under the
// test's control, and no files or commands: those calls are refused, so that
// a program under test never reaches this machine's files. A flush is marked
// in `console` as "<flush>", so that its place among the console output shows.
class ScriptedHost final : public tk::hostio::HostCalls {
 public:
  int GetChar(const tk::platform::StopFlag&) override {
    if (input_pos < input.size()) return static_cast<unsigned char>(input[input_pos++]);
    return EOF;
  }
  const char* GetEnv(const char* name) override {
    ++environment_requests;
    auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  }
  void FlushAll() override {
    if (console != nullptr) *console << "<flush>";
  }
  int Open(const char*, int) override { return Refuse(); }
  int Close(int) override { return Refuse(); }
  ssize_t Read(int, std::uint8_t*, std::size_t) override { return Refuse(); }
  ssize_t ReadText(int, std::uint8_t*, std::size_t, int&) override { return Refuse(); }
  ssize_t Write(int, const std::uint8_t*, std::size_t) override { return Refuse(); }
  ssize_t WriteText(int, const std::uint8_t*, std::size_t) override { return Refuse(); }
  off_t Seek(int, off_t, int) override { return Refuse(); }
  int Rename(const char*, const char*) override { return Refuse(); }
  int Remove(const char*) override { return Refuse(); }
  int System(const char*, const tk::platform::StopFlag&) override { return Refuse(); }
  int Fstat(int, platform::crt::CrtStat&) override { return Refuse(); }

  std::string input;
  std::size_t input_pos = 0;
  std::map<std::string, std::string> environment;
  std::atomic<unsigned> environment_requests{0};  // names asked for, by the service thread
  std::ostream* console = nullptr;

 private:
  static int Refuse() {
    errno = EACCES;
    return -1;
  }
};

}  // namespace tk::test
