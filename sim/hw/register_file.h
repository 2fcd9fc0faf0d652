// The register region's backing store: plain 32-bit words, except at offsets
// that a part of the board claims with a read or write hook (a register with
// side effects). Hooks are installed while the board is built, before it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace tk::sim::hw {

class RegisterFile {
 public:
  using ReadHook = std::function<std::uint32_t(std::uint32_t offset)>;
  using WriteHook = std::function<void(std::uint32_t offset, std::uint32_t value)>;

  explicit RegisterFile(std::uint32_t length);

  std::uint32_t Length() const { return static_cast<std::uint32_t>(words_.size() * 4); }
  // Bus-side accesses: through the hooks.
  std::uint32_t Read(std::uint32_t offset);
  void Write(std::uint32_t offset, std::uint32_t value);
  // Board-internal accesses: the stored word, no hooks.
  std::uint32_t Peek(std::uint32_t offset) const;
  void Poke(std::uint32_t offset, std::uint32_t value);

  void OnRead(std::uint32_t offset, ReadHook hook);
  void OnWrite(std::uint32_t offset, WriteHook hook);

 private:
  std::vector<std::uint32_t> words_;
  std::unordered_map<std::uint32_t, ReadHook> readHooks_;
  std::unordered_map<std::uint32_t, WriteHook> writeHooks_;
};

}  // namespace tk::sim::hw
