/*
 * Turns characters from a JsonSource into a tree of JsonValue by recursive descent. Value looks at
 * the next character and hands over to the reader of that kind; arrays and objects call Value
 * again for what they hold. Input is read with one character of lookahead: Peek refills the block
 * when needed, so a Skip must follow a Peek that found a character. A false return travels up
 * through the callers, while the parser keeps the message and offset.
 */
#include "json_parser.h"

#include <cstdlib>

namespace tk::trace {
namespace {

// Codes from 0x80 to 0xFF and lone surrogates are dealt with in String and do not reach this
// function. 0x20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool JsonSource::Refill() {
  if (file_ == nullptr) return false;
  // Must come before the pointers move, since Offset adds before_ to the distance from begin_. At
  // the end of the file the three pointers meet, so the offset stays right however often Peek
  // tries again.
  before_ += static_cast<std::uint64_t>(at_ - begin_);
  const std::size_t got = std::fread(block_.data(), 1, block_.size(), file_);
  begin_ = at_ = block_.data();
  end_ = at_ + got;
  return got != 0;
}

bool JsonParser::Fail(const char* message) {
  // The first failure wins: a later one on the way out changes neither message nor offset.
  if (message_.empty()) {
    message_ = message;
    failed_at_ = in_.Offset();
  }
  return false;
}

bool JsonParser::End() {
  ended_early_ = true;
  return Fail("unexpected end");
}

std::string JsonParser::Error() const {
  return (message_.empty() ? std::string("unexpected text") : message_) + " at offset " + std::to_string(failed_at_);
}

void JsonParser::Space() {
  for (int c = in_.Peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = in_.Peek()) in_.Skip();
}

bool JsonParser::Take(char c) {
  Space();
  // Peek gives 0 to 255 or -1, so `c` is made unsigned to compare equal for bytes above 0x7F; the
  // end matches no character.
  if (in_.Peek() != static_cast<unsigned char>(c)) return false;
  in_.Skip();
  return true;
}

bool JsonParser::Literal(std::string_view word) {
  for (const char c : word) {
    const int got = in_.Peek();
    // "tru" at the end of the text counts as cut short, "trx" as wrong.
    if (got < 0) return End();
    if (got != static_cast<unsigned char>(c)) return Fail("unknown literal");
    in_.Skip();
  }
  return true;
}

bool JsonParser::Value(JsonValue& out, int depth) {
  if (depth > kMaxDepth) return Fail("nesting too deep");
  Space();
  const int c = in_.Peek();
  if (c < 0) return End();
  if (c == '{') return Object(out, depth);
  if (c == '[') return Array(out, depth);
  if (c == '"') {
    out.kind_ = JsonValue::Kind::String;
    return String(out.text_);
  }
  if (c == 't' || c == 'f') {
    out.kind_ = JsonValue::Kind::Bool;
    out.flag_ = c == 't';
    return Literal(c == 't' ? "true" : "false");
  }
  // Sets no kind: `out` must come in fresh, and is then Null already.
  if (c == 'n') return Literal("null");
  return Number(out);
}

bool JsonParser::Number(JsonValue& out) {
  char text[64];
  std::size_t length = 0;
  for (int c = in_.Peek(); c >= 0 && std::string_view("+-0123456789.eE").find(static_cast<char>(c)) != std::string_view::npos;
       c = in_.Peek()) {
    // Leaves room for the terminator strtod needs: 63 characters fit, a 64th fails.
    if (length + 1 == sizeof text) return Fail("bad number");
    text[length++] = static_cast<char>(c);
    in_.Skip();
  }
  if (length == 0) return Fail("unexpected character");
  text[length] = '\0';
  char* end = nullptr;
  out.number_ = std::strtod(text, &end);
  // The loop gathers characters in any order, so "1-2" gets here whole; strtod stops after the 1
  // and the number is refused.
  if (end != text + length) return Fail("bad number");
  out.kind_ = JsonValue::Kind::Number;
  return true;
}

bool JsonParser::HexQuad(unsigned& code) {
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = in_.Peek();
    if (c < 0) return End();
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return Fail("bad escape");
    code = code * 16 + static_cast<unsigned>(digit);
    in_.Skip();
  }
  return true;
}

bool JsonParser::String(std::string& out) {
  in_.Skip();  // the opening quote
  for (;;) {
    const int c = in_.Peek();
    if (c < 0) return End();
    in_.Skip();
    if (c == '"') return true;
    if (c != '\\') {
      // Bytes outside escapes are copied unchecked. Text is appended, so `out` must start empty.
      out += static_cast<char>(c);
      continue;
    }
    const int e = in_.Peek();
    if (e < 0) return End();
    in_.Skip();
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        unsigned code = 0;
        if (!HexQuad(code)) return false;
        if (code >= 0x80 && code <= 0xFF) {
          // What json_text.h writes for a byte that is not UTF-8: the byte.
          out += static_cast<char>(code);
        } else if (code >= 0xD800 && code <= 0xDBFF) {
          // A character past U+FFFF, as a pair of escaped surrogates.
          unsigned low = 0;
          if (in_.Peek() < 0) return End();
          if (in_.Peek() != '\\') return Fail("bad escape");
          in_.Skip();
          if (in_.Peek() < 0) return End();
          if (in_.Peek() != 'u') return Fail("bad escape");
          in_.Skip();
          if (!HexQuad(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return Fail("bad escape");
          AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          return Fail("bad escape");
        } else {
          AppendUtf8(out, code);
        }
        break;
      }
      default: out += static_cast<char>(e); break;
    }
  }
}

bool JsonParser::Array(JsonValue& out, int depth) {
  out.kind_ = JsonValue::Kind::Array;
  in_.Skip();
  if (Take(']')) return true;
  for (;;) {
    // The item is parsed in place, which saves copying its subtree; after a failure the unfinished
    // item stays in `out`.
    out.items_.emplace_back();
    if (!Value(out.items_.back(), depth + 1)) return false;
    Space();
    // Tested before Take, which answers false for the end and for a wrong character alike; only
    // the end may set ended_early_.
    if (in_.Peek() < 0) return End();
    if (Take(']')) return true;
    if (!Take(',')) return Fail("expected , or ]");
  }
}

bool JsonParser::Object(JsonValue& out, int depth) {
  out.kind_ = JsonValue::Kind::Object;
  in_.Skip();
  if (Take('}')) return true;
  for (;;) {
    Space();
    if (in_.Peek() < 0) return End();
    if (in_.Peek() != '"') return Fail("expected a member name");
    std::string key;
    if (!String(key)) return false;
    Space();
    if (in_.Peek() < 0) return End();
    if (!Take(':')) return Fail("expected :");
    // Repeated names are all kept, in file order.
    out.members_.emplace_back(std::move(key), JsonValue());
    if (!Value(out.members_.back().second, depth + 1)) return false;
    Space();
    if (in_.Peek() < 0) return End();
    if (Take('}')) return true;
    if (!Take(',')) return Fail("expected , or }");
  }
}

}  // namespace tk::trace
