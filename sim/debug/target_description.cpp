// ARM: the core registers r0..r15 and cpsr, then the VFP registers d0..d31
// and fpscr, numbered as gdb numbers them on the wire. A d register is two
// words of the engine's s registers, low word first, as the 'g' reply
// carries it.
#include "debug/target_description.h"

namespace tk::sim::debug {
namespace {

constexpr unsigned kArmCoreRegisters = 17;  // r0..r15, cpsr
constexpr unsigned kArmDoubles = 32;
constexpr unsigned kArmFpscrNumber = kArmCoreRegisters + kArmDoubles;
constexpr unsigned kArmFpscrWord = kArmCoreRegisters + 2 * kArmDoubles;
constexpr unsigned kVxRegisters = 18;  // r0..r14, pc, the status word, r15
constexpr std::uint32_t kVxStatusWord = 0x10;  // user mode, ARM state

std::string Reg(const std::string& name, unsigned bits, const std::string& type, unsigned number,
                const std::string& extra = "") {
  return "<reg name=\"" + name + "\" bitsize=\"" + std::to_string(bits) + "\" type=\"" + type + "\" regnum=\"" +
         std::to_string(number) + "\"" + extra + "/>\n";
}

constexpr const char* kHeader =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n";

std::string ArmDescription() {
  std::string xml = std::string(kHeader) + "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.core\">\n";
  for (unsigned i = 0; i < 13; ++i) xml += Reg(std::string("r") + std::to_string(i), 32, "uint32", i);
  xml += Reg("sp", 32, "data_ptr", 13);
  xml += Reg("lr", 32, "uint32", 14);
  xml += Reg("pc", 32, "code_ptr", 15);
  xml += Reg("cpsr", 32, "uint32", 16);
  xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.vfp\">\n";
  for (unsigned i = 0; i < kArmDoubles; ++i) {
    xml += Reg(std::string("d") + std::to_string(i), 64, "ieee_double", kArmCoreRegisters + i, " group=\"float\"");
  }
  xml += Reg("fpscr", 32, "int", kArmFpscrNumber, " group=\"float\"");
  xml += "</feature>\n</target>\n";
  return xml;
}

// gdb knows no VX architecture; the description borrows the frame of the
// ARM one, which gdb steps with the target's own single step: r0..r14 and a
// pc where the ARM registers are (the word address of the VX pc), a status
// word that always reads ARM state, and r15 in a feature of its own. Every
// address is a VX word address.
std::string VxDescription() {
  std::string xml = std::string(kHeader) + "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.core\">\n";
  for (unsigned i = 0; i < 15; ++i) xml += Reg(std::string("r") + std::to_string(i), 32, "uint32", i);
  xml += Reg("pc", 32, "code_ptr", 15);
  xml += Reg("cpsr", 32, "uint32", 16);
  xml += "</feature>\n<feature name=\"org.tk40912.vx.core\">\n";
  xml += Reg("r15", 32, "uint32", 17);
  xml += "</feature>\n</target>\n";
  return xml;
}

}  // namespace

const std::string& TargetDescription(CoreKind kind) {
  static const std::string arm = ArmDescription();
  static const std::string vx = VxDescription();
  return kind == CoreKind::Arm ? arm : vx;
}

std::optional<RegisterPlace> PlaceOf(CoreKind kind, unsigned number) {
  if (kind == CoreKind::Vx) {
    // The model's words are r0..r15, then the pc.
    if (number < 15) return RegisterPlace{number, 1};
    if (number == 15) return RegisterPlace{16, 1};
    if (number == 16) return RegisterPlace{0, 1, true, kVxStatusWord};
    if (number == 17) return RegisterPlace{15, 1};
    return std::nullopt;
  }
  if (number < kArmCoreRegisters) return RegisterPlace{number, 1};
  if (number < kArmFpscrNumber) return RegisterPlace{kArmCoreRegisters + 2 * (number - kArmCoreRegisters), 2};
  if (number == kArmFpscrNumber) return RegisterPlace{kArmFpscrWord, 1};
  return std::nullopt;
}

unsigned RegisterCount(CoreKind kind) { return kind == CoreKind::Arm ? kArmFpscrNumber + 1 : kVxRegisters; }

}  // namespace tk::sim::debug
