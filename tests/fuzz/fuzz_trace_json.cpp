// Reads any bytes as what tk40912trace and the board host read: a whole
// JSON value, and a trace's events one at a time from a file (cut short or
// not). Every failure must be a refusal with a message; the sanitizers catch
// everything else. The same bytes as a text to escape must come back from
// the reader unchanged, and escaped they must be valid UTF-8.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trace/json_reader.h"
#include "trace/json_text.h"
#include "trace/trace_events.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = tk::trace::Utf8SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The input as a file, without touching the disk.
std::string InputFile(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("fuzz_trace_json", 0);
  Check(fd >= 0);
  Check(ftruncate(fd, 0) == 0);
  Check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!tk::trace::ParseJson(bytes, error)) Check(!error.empty());

  tk::trace::TraceEventsRead read;
  std::uint64_t handed = 0;
  error.clear();
  const bool ok = tk::trace::ReadTraceEvents(
      InputFile(data, size), [&handed](const tk::trace::JsonValue&) { ++handed; }, read,
      error);
  Check(handed == read.events);
  Check(ok || !error.empty());

  std::string escaped;
  tk::trace::AppendJsonText(escaped, bytes);
  Check(ValidUtf8(escaped));
  const std::optional<tk::trace::JsonValue> back = tk::trace::ParseJson("\"" + escaped + "\"", error);
  Check(back.has_value() && back->String() == bytes);
  return 0;
}
