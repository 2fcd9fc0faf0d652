/*
 * Turns the executable sections of a VX program file back into assembler text. The symbol table is
 * read first into a map of labels by word address, which then names both the places in the listing
 * and the targets inside instructions. Each section's bytes are joined into words and decoded one
 * instruction at a time, and the decoder reports how many words it used so that the walk can step
 * on. A word that matches no table entry, or fails a check on its fixed bits, comes out as .word
 * data, so decoding goes on past it.
 */
#include "as/disassembler.h"

#include <cstdio>
#include <vector>

#include "as/mnemonics.h"
#include "elf/symbols.h"
#include "elf/tk_elf.h"

namespace tk::board::as {
namespace {

// Symbol types as the low four bits of st_info hold them. Symbols of other types, such as section
// and file names, make no label.
constexpr unsigned char kTypeNone = 0;
constexpr unsigned char kTypeObject = 1;
constexpr unsigned char kTypeFunc = 2;

std::string Reg(std::uint32_t index) {
  std::string name = "r";
  name += std::to_string(index);
  return name;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// An address with the label that covers it: "0x20b <table>", "0x205 <loop+1>".
std::string Target(std::uint32_t address, const LabelMap& labels) {
  std::string text = Hex(address);
  auto at = labels.upper_bound(address);
  if (at == labels.begin()) return text;
  --at;
  if (at->first != address && address - at->first >= at->second.words) return text;
  text += " <";
  text += at->second.name;
  if (at->first != address) {
    text += "+";
    text += std::to_string(address - at->first);
  }
  return text + ">";
}

// Sign-extends the low `bits` bits; the bits above them must be zero. With 12 bits, 0xFFE ^ 0x800
// is 0x7FE, and less 0x800 that is -2; 0x005 stays 5.
std::int32_t Signed(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return static_cast<std::int32_t>((value ^ sign) - sign);
}

// The table's mnemonic for this word: opcode, and for jumps and branches the
// condition and link they encode.
const Mnemonic* MnemonicOf(std::uint32_t word) {
  const std::uint32_t opcode = VX_OPCODE(word);
  for (const Mnemonic& m : MnemonicTable()) {
    // Li and Mov entries are passed over, so a word is never shown under those names, only under
    // another entry with its opcode. The first entry that fits wins, so the table's order counts
    // where entries share an opcode.
    if (m.opcode != opcode || m.format == OperandFormat::Li || m.format == OperandFormat::Mov) continue;
    if (m.format == OperandFormat::Branch || m.format == OperandFormat::Jump || m.format == OperandFormat::Jr) {
      // The A and B fields hold link and condition here, not registers, so they help to choose the
      // name.
      if (VX_FIELD_B(word) != m.cond || VX_FIELD_A(word) != m.link) continue;
      // A jump to the link register is the return.
      if (m.format == OperandFormat::Jr && (m.name == "ret") != (VX_FIELD_D(word) == VX_REG_LR && m.link == 0)) continue;
    }
    return &m;
  }
  return nullptr;
}

}  // namespace

// Reads words[0] unconditionally, so `available` must be at least 1. `length` becomes 2 only when
// a literal word was really there and used; callers may then read words[1].
std::string DisassembleInstruction(const std::uint32_t* words, std::size_t available, std::uint32_t address,
                                   const LabelMap& labels, unsigned& length) {
  const std::uint32_t w = words[0];
  length = 1;
  const Mnemonic* m = MnemonicOf(w);
  // The fallback text, prepared once because every format's check may need it.
  const std::string word = ".word " + Hex(w);
  if (m == nullptr) return word;
  const std::string name(m->name);
  const std::uint32_t a = VX_FIELD_A(w);
  const std::uint32_t b = VX_FIELD_B(w);
  const std::uint32_t c = VX_FIELD_C(w);
  const std::uint32_t d = VX_FIELD_D(w);
  const std::uint32_t imm = w & VX_IMM16_MASK;
  // The literal word of a two-word instruction, read only when it is there.
  auto literal = [&](const std::string& head) {
    if (available < 2) return word;  // the literal is past the section
    length = 2;
    return head + Target(words[1], labels);
  };
  switch (m->format) {
    case OperandFormat::R3:
      // Here and in the cases below, set bits that the instruction's text has no place for make
      // the word print as data, so that they are not silently lost.
      if ((w & VX_RESERVED_R) != 0) return word;
      return name + " " + Reg(a) + ", " + Reg(b) + ", " + Reg(c);
    case OperandFormat::I3: {
      // Signed immediates print in decimal, the others in hex: 0xFFFF reads "-1" or "0xffff"
      // depending on the mnemonic's range.
      const std::string value = m->range == Range::Signed ? std::to_string(Signed(imm, 16)) : Hex(imm);
      return name + " " + Reg(a) + ", " + Reg(b) + ", " + value;
    }
    case OperandFormat::Lui:
      if (b != 0) return word;
      return name + " " + Reg(a) + ", " + Hex(imm);
    case OperandFormat::Ldl:
      if ((w & VX_RESERVED_A) != 0) return word;
      return literal(name + " " + Reg(a) + ", ");
    case OperandFormat::Ld:
    case OperandFormat::St: {
      const std::int32_t offset = Signed(imm, 16);
      // The sign is written as the operator between register and offset, so 0xFFFC gives "[r2 -
      // 4]".
      return name + " " + Reg(a) + ", [" + Reg(b) + (offset < 0 ? " - " : " + ") +
             std::to_string(offset < 0 ? -offset : offset) + "]";
    }
    case OperandFormat::Branch: {
      // The offset counts words from the branch's own address: at 0x205 a field of 0xFFE (-2)
      // leads to 0x203. The unsigned addition wraps, which is what makes negative offsets work.
      const std::uint32_t target = address + static_cast<std::uint32_t>(Signed(w & VX_OFF12_MASK, 12));
      return name + " " + (m->tests ? Reg(c) + ", " : std::string()) + Target(target, labels);
    }
    case OperandFormat::Jump:
      if ((w & VX_OFF12_MASK) != 0) return word;
      // Unlike a branch, the jump carries its full target address in the second word.
      return literal(name + " " + (m->tests ? Reg(c) + ", " : std::string()));
    case OperandFormat::Jr:
      if ((w & VX_RESERVED_JR) != 0 || c != 0) return word;
      return m->name == "ret" ? name : name + " " + Reg(d);
    case OperandFormat::Fin:
      if ((w & VX_RESERVED_A) != 0) return word;
      return name + " " + Reg(a);
    case OperandFormat::Sync:
      if ((w & VX_RESERVED_ABC) != 0) return word;
      return name + " " + Reg(a) + ", " + Reg(b) + ", " + Reg(c);
    case OperandFormat::Sleep:
    case OperandFormat::Cid:
      if ((w & VX_RESERVED_A) != 0) return word;
      return name + " " + Reg(a);
    case OperandFormat::Rpc:
      if ((w & 0xFFu) != 0) return word;
      return name + " " + Reg(a) + ", " + Reg(b) + ", " + Reg(c) + ", " + Reg(d);
    case OperandFormat::Nop:
      if ((w & VX_RESERVED_NONE) != 0) return word;
      return name;
    case OperandFormat::Li:
    case OperandFormat::Mov: break;
  }
  return word;
}

bool DisassembleFile(const std::string& path, std::string& listing, std::string& error) {
  try {
    ELF file(path.c_str(), elf_cmd::kRead);
    const Elf32_Ehdr* header = file.GetEhdr(1);
    if (header == nullptr) {
      error = path + ": not a program file";
      return false;
    }
    LabelMap labels;
    ForEachSectionSymbol(file, [&](const Elf32_Sym& symbol, const char* name) {
      const unsigned char type = symbol.st_info & 0xF;
      // Sizes are in bytes, values word addresses.
      if (type == kTypeFunc || type == kTypeObject || type == kTypeNone) {
        // emplace keeps the entry already there, so of several symbols at one address the first
        // one read gives the label.
        labels.emplace(symbol.st_value, Label{name, symbol.st_size / 4});
      }
    });
    listing.clear();
    // Index 0 is the reserved null section of every ELF file.
    for (std::uint32_t index = 1; index < header->e_shnum; ++index) {
      ELF_SECTION* section = file.GetSection(index);
      const Elf32_Shdr& h = section->Header();
      if (h.sh_type != SHT_PROGBITS || (h.sh_flags & SHF_EXECINSTR) == 0) continue;
      std::vector<std::uint32_t> words;
      for (ELF_DATA* data = section->GetData(); data != nullptr; data = section->GetData(data)) {
        if (data->Buffer() == nullptr) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(data->Buffer());
        for (std::uint32_t i = 0; i + 4 <= data->Size(); i += 4) {
          // Joins the bytes in little-endian order whatever the host's own order: 01 02 03 04
          // becomes 0x04030201. The top byte is widened to unsigned first, because shifting it as
          // an int could reach the sign bit.
          words.push_back(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                          (static_cast<std::uint32_t>(bytes[i + 3]) << 24));
        }
      }
      const char* name = section->GetName();
      listing += std::string("Section ") + (name != nullptr ? name : "?") + ":\n";
      for (std::size_t at = 0; at < words.size();) {
        // Section addresses count words, so the index into `words` is added without scaling.
        const std::uint32_t address = h.sh_addr + static_cast<std::uint32_t>(at);
        // Labels on the words of a two-word instruction still show.
        if (const auto label = labels.find(address); label != labels.end()) listing += label->second.name + ":\n";
        unsigned length = 1;
        const std::string text = DisassembleInstruction(words.data() + at, words.size() - at, address, labels, length);
        char row[48];
        if (length == 2) {
          // Both row forms are 30 characters wide, which lines up the instruction texts; `row`
          // must have room for that and the terminator.
          std::snprintf(row, sizeof row, "%08x:  %08x %08x  ", address, words[at], words[at + 1]);
        } else {
          std::snprintf(row, sizeof row, "%08x:  %08x           ", address, words[at]);
        }
        listing += row + text + "\n";
        at += length;
      }
    }
    return true;
  } catch (const ELF_ERROR& e) {
    error = path + ": " + e.Text();
    return false;
  }
}

}  // namespace tk::board::as
