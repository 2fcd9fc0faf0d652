/*
 * Looks up members in a parsed tree and parses whole documents, from memory or from a file. Both
 * entry points wrap their input in a JsonSource and share ParseWhole.
 */
#include "trace/json_reader.h"

#include <cstdio>
#include <memory>

#include "json_parser.h"

namespace tk::trace {

const JsonValue& JsonValue::operator[](std::string_view key) const {
  // Static, so the returned reference stays valid and lookups can be chained through missing keys.
  // With repeated names the first wins.
  static const JsonValue kNull;
  for (const auto& [name, value] : members_) {
    if (name == key) return value;
  }
  return kNull;
}

bool JsonValue::Has(std::string_view key) const {
  for (const auto& member : members_) {
    if (member.first == key) return true;
  }
  return false;
}

namespace {

std::optional<JsonValue> ParseWhole(JsonSource& source, std::string& error) {
  JsonParser parser(source);
  JsonValue value;
  // Only white space may follow the value: "1 2" is refused.
  if (!parser.Value(value) || (parser.Space(), source.Peek() >= 0)) {
    error = parser.Error();
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<JsonValue> ParseJson(std::string_view text, std::string& error) {
  JsonSource source(text);
  return ParseWhole(source, error);
}

std::optional<JsonValue> ReadJsonFile(const std::string& path, std::string& error) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  JsonSource source(file.get());
  std::optional<JsonValue> value = ParseWhole(source, error);
  // Checked even when parsing succeeded, because the parser takes a failed read for the end of the
  // text.
  if (source.ReadFailed()) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  if (!value) error = path + ": " + error;
  return value;
}

}  // namespace tk::trace
