// The listing: each source line beside the address and the words it put
// into the program, so that a word address in a fault or a dump leads back
// to its line.
#include <algorithm>
#include <cstdio>
#include <string>

#include "as/assembler.h"

namespace tk::board::as {
namespace {

constexpr std::size_t kLineColumns = 5;
constexpr std::size_t kHexColumns = 8;

std::string HexWord(std::uint32_t value) {
  char text[kHexColumns + 1];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// One row: the line number (or blanks), the address (or blanks), the words
// padded to a full row, then the text; no trailing blanks.
void Row(std::string& out, const std::string& number, const std::string& address,
         const std::uint32_t* words, std::size_t count, std::string_view text) {
  std::string row(kLineColumns > number.size() ? kLineColumns - number.size() : 0, ' ');
  row += number;
  row += ' ';
  row += address.empty() ? std::string(kHexColumns, ' ') : address;
  for (std::size_t i = 0; i < kListingWordsPerRow; ++i) {
    row += ' ';
    row += i < count ? HexWord(words[i]) : std::string(kHexColumns, ' ');
  }
  row += "  ";
  row += text;
  const std::size_t end = row.find_last_not_of(" \t\r");
  row.erase(end == std::string::npos ? 0 : end + 1);
  out += row;
  out += '\n';
}

}  // namespace

std::string Listing(std::string_view source, const Program& program) {
  std::string out;
  std::size_t next = 0;  // the first placement not yet listed
  int line = 0;
  for (std::size_t begin = 0; begin < source.size();) {
    std::size_t end = source.find('\n', begin);
    if (end == std::string_view::npos) end = source.size();
    const std::string_view text = source.substr(begin, end - begin);
    begin = end + 1;
    ++line;

    while (next < program.placements.size() && program.placements[next].line < line) ++next;
    const std::string number = std::to_string(line);
    if (next == program.placements.size() || program.placements[next].line != line) {
      Row(out, number, "", nullptr, 0, text);
      continue;
    }
    const Placement& p = program.placements[next];
    const Section& section = program.sections[static_cast<std::size_t>(p.section)];
    const std::uint32_t count = p.fill || section.nobits ? 0 : p.size;
    const std::uint32_t* words = section.words.data() + (count != 0 ? p.offset : 0);
    std::uint32_t done = 0;
    do {
      const std::uint32_t row = std::min<std::uint32_t>(count - done, kListingWordsPerRow);
      Row(out, done == 0 ? number : "", HexWord(section.address + p.offset + done), words + done, row,
          done == 0 ? text : std::string_view());
      done += row;
    } while (done < count);
  }
  return out;
}

}  // namespace tk::board::as
