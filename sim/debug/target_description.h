// What gdb is told about a core's registers: the target description XML and
// the place of each register in the model's register words (CoreDebug).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tk::sim::debug {

enum class CoreKind : std::uint8_t { Arm, Vx };

// The whole description, in one document.
const std::string& TargetDescription(CoreKind kind);

// Register `number` of the description: its first word in the model's
// register words and its length in words.
struct RegisterPlace {
  unsigned word = 0;
  unsigned words = 1;
  bool fixed = false;  // not the core's: reads `value`, writes change nothing
  std::uint32_t value = 0;
};
std::optional<RegisterPlace> PlaceOf(CoreKind kind, unsigned number);

// The registers of the description, numbered 0 to this less one.
unsigned RegisterCount(CoreKind kind);

}  // namespace tk::sim::debug
