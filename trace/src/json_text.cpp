/*
 * Turns arbitrary bytes into the inside of a JSON string, appended to the caller's buffer without
 * the surrounding quotes. AppendJsonText walks the text and asks Utf8SequenceLength about each
 * byte from 0x80 up, so valid sequences are copied whole and stray bytes become escapes.
 */
#include "trace/json_text.h"

#include <cstdio>

namespace tk::trace {
namespace {

bool Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void AppendEscapedByte(std::string& out, unsigned char byte) {
  char code[8];
  std::snprintf(code, sizeof code, "\\u%04x", byte);
  out += code;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range narrows for the leads that could begin an
  // overlong form, a surrogate or a code point past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms, so
  // none of them leads a sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test must come first, as it keeps at(1) in range. E0 80 80 fails here: 0x80 is below
  // the narrowed low of 0xA0.
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!Continuation(at(i))) return 0;
  }
  return length;
}

void AppendJsonText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      ++i;
    } else if (byte < 0x20) {
      AppendEscapedByte(out, byte);
      ++i;
    } else if (byte < 0x80) {
      out += c;
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(text.substr(i)); length != 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      AppendEscapedByte(out, byte);
      ++i;
    }
  }
}

}  // namespace tk::trace
