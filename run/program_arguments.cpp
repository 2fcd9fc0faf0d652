/*
 * Joins the strings, each with its terminating zero, and packs them into 32-bit words behind a
 * header with counts and a checksum.
 */
#include "program_arguments.h"

#include "tk40912/board_map.h"

namespace tk::run {

std::optional<std::vector<std::uint32_t>> EncodeArguments(const std::string& program,
                                                          const std::vector<std::string>& arguments) {
  std::string text = program;
  text.push_back('\0');
  for (const std::string& argument : arguments) {
    text += argument;
    text.push_back('\0');
  }
  if (text.size() > TK_ARGUMENTS_MAX_BYTES) return std::nullopt;
  const auto bytes = static_cast<std::uint32_t>(text.size());
  const auto argc = static_cast<std::uint32_t>(arguments.size() + 1);
  std::uint32_t sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  std::vector<std::uint32_t> words = {TK_ARGUMENTS_MAGIC, argc, bytes, tk_arguments_check(argc, bytes, sum)};
  // Rounds up to whole words, 5 bytes taking 2; the zeros are needed because the loop ORs bytes
  // in.
  words.resize(TK_ARGUMENTS_HEADER_WORDS + (bytes + 3) / 4, 0);
  for (std::uint32_t i = 0; i < bytes; ++i) {
    // Lowest byte first: "ab" becomes 0x00006261.
    words[TK_ARGUMENTS_HEADER_WORDS + i / 4] |= std::uint32_t{static_cast<unsigned char>(text[i])} << (8 * (i % 4));
  }
  return words;
}

}  // namespace tk::run
