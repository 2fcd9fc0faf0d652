// A small JSON reader for the files the recorder and the profiler write:
// the whole text into a tree of values. A string's \u0080 to \u00ff give
// back the byte they stand for (see json_text.h); trace_events.h reads a
// trace's events one at a time instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::trace {

class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind() const { return kind_; }
  bool IsObject() const { return kind_ == Kind::Object; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsNumber() const { return kind_ == Kind::Number; }
  double Number(double fallback = 0) const { return kind_ == Kind::Number ? number_ : fallback; }
  std::int64_t Integer(std::int64_t fallback = 0) const {
    return kind_ == Kind::Number ? static_cast<std::int64_t>(number_) : fallback;
  }
  const std::string& String() const { return text_; }
  const std::vector<JsonValue>& Items() const { return items_; }
  // The member `key` of an object; null for anything else or a missing key.
  const JsonValue& operator[](std::string_view key) const;
  bool Has(std::string_view key) const;

 private:
  friend class JsonParser;
  Kind kind_ = Kind::Null;
  bool flag_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

// Parses `text`; nullopt with a message (and the offset) in `error`.
std::optional<JsonValue> ParseJson(std::string_view text, std::string& error);
// Reads and parses the file at `path`.
std::optional<JsonValue> ReadJsonFile(const std::string& path, std::string& error);

}  // namespace tk::trace
