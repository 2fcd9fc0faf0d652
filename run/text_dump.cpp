#include <cstdio>
#include <ostream>

#include "host_file.h"
#include "memory_transfer.h"
#include "traced_library.h"

namespace tk::run {
namespace {

constexpr const char* kHeader =
    "================================= Shared memory =================================\n";

// One item of the dump: `bits` wide, as (bits + 3) / 4 upper-case digits.
void PutItem(std::ostream& file, uint64_t value, unsigned bits, const char* separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[16];
  const unsigned digits = (bits + 3) / 4;
  for (unsigned d = 0; d < digits; ++d) text[d] = kDigits[(value >> (4 * (digits - 1 - d))) & 0xF];
  file << separator;
  file.write(text, digits);
}

void WriteDump(std::ostream& file, const uint32_t* words, size_t count, const RunSettings& settings) {
  const unsigned bits = settings.dump_word_bits;
  const uint32_t address_step = settings.core.core == -1 ? 4 : 1;
  file << kHeader;
  for (size_t i = 0; i < count;) {
    if (i % 8 == 0) {
      char address[16];
      std::snprintf(address, sizeof address, "\n%08X:",
                    static_cast<uint32_t>(settings.dump_addr + static_cast<uint32_t>(i) * address_step));
      file << address;
    }
    if (bits == 64) {
      // The first word of a pair is the low half. An odd word count is
      // refused by the command line for 64-bit dumps.
      const uint64_t high = i + 1 < count ? words[i + 1] : 0;
      PutItem(file, (high << 32) | words[i], 64, "  ");
      i += 2;
      continue;
    }
    // Narrow items: cut the word from bit 0 upward.
    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    for (unsigned shift = 0; shift < 32; shift += bits) PutItem(file, (words[i] >> shift) & mask, bits, " ");
    ++i;
  }
  file << "\n";
}

}  // namespace

std::string DumpFileName(const char* program_file, const char* extension) {
  std::string name = program_file;
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name + extension;
}

bool TextDump(AccessDesc* access, const RunSettings& settings, const char* extension, std::ostream& out) {
  if (!settings.quiet) out << "Start dump of memory...\n" << std::flush;
  if (settings.dump_words > kLargestRangeWords) {
    out << "ERROR: Failed read specified memory range!\n";
    return false;
  }
  auto words = AllocateWords(settings.dump_words);  // never a null buffer
  if (!words) {
    out << "ERROR: Insufficient memory!\n";
    return false;
  }
  if (traced::PL_ReadMemBlock(access, words.as<uint32_t>(), settings.dump_addr, settings.dump_words) != PL_OK) {
    out << "ERROR: Failed read specified memory range!\n";
    return false;
  }
  const std::string name = DumpFileName(settings.program_file, extension);
  HostFile file = OpenForWriting(name.c_str(), FileKind::kText);
  if (!file) {
    out << "ERROR: Failed open '" << name << "' for output!\n";
    return false;
  }
  bool written = false;
  {
    HostFileBuffer buffer(file);
    std::ostream text(&buffer);
    WriteDump(text, words.as<uint32_t>(), settings.dump_words, settings);
    text.flush();
    written = !buffer.failed() && !text.fail();
  }
  // A write or close that failed (a full disk, say) leaves an incomplete
  // dump; that must not pass for success.
  return file.Close() && written;
}

}  // namespace tk::run
