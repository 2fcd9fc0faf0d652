// The JSON parser behind json_reader.h and trace_events.h: values read from
// a text in memory or from a file a block at a time, so that a reader of a
// large file holds one block and the value being read, never the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "trace/json_reader.h"

namespace tk::trace {

// The characters of a text or a file, one at a time.
class JsonSource {
 public:
  explicit JsonSource(std::string_view text)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}
  explicit JsonSource(std::FILE* file) : file_(file), block_(kBlockBytes) {}

  // The next character, or -1 at the end.
  int Peek() {
    if (at_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(*at_);
  }
  void Skip() { ++at_; }
  // How many characters were taken so far.
  std::uint64_t Offset() const { return before_ + static_cast<std::uint64_t>(at_ - begin_); }
  // A read of the file failed (not its end).
  bool ReadFailed() const { return file_ != nullptr && std::ferror(file_) != 0; }

 private:
  static constexpr std::size_t kBlockBytes = 1 << 16;

  bool Refill();

  std::FILE* file_ = nullptr;
  std::vector<char> block_;
  const char* begin_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t before_ = 0;  // characters of the blocks before this one
};

class JsonParser {
 public:
  explicit JsonParser(JsonSource& source) : in_(source) {}

  // One value (nested up to a bound, so that a hostile file cannot exhaust
  // the stack), after any white space.
  bool Value(JsonValue& out, int depth = 0);
  // A string, at its opening quote.
  bool String(std::string& out);
  void Space();
  // Takes `c` after any white space; false (no message) when another
  // character comes.
  bool Take(char c);

  bool Fail(const char* message);
  // A failure because the text ended before its value did: what a writer
  // that was stopped mid-way leaves.
  bool EndedEarly() const { return ended_early_; }
  // The failure with its offset ("unexpected end at offset 12").
  std::string Error() const;

 private:
  static constexpr int kMaxDepth = 64;

  bool Literal(std::string_view word);
  bool Number(JsonValue& out);
  bool HexQuad(unsigned& code);
  bool Array(JsonValue& out, int depth);
  bool Object(JsonValue& out, int depth);
  bool End();

  JsonSource& in_;
  std::string message_;
  std::uint64_t failed_at_ = 0;
  bool ended_early_ = false;
};

}  // namespace tk::trace
