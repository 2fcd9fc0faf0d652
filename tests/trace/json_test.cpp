// The JSON text the recorder and the reports write, and the readers of it:
// bytes that are not UTF-8 are escaped so that any JSON reader accepts them
// and ours gives them back; a trace read one event at a time, cut at every
// byte as a killed writer may leave it; a recorder whose file cannot be
// written says so.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "trace/json_reader.h"
#include "trace/json_text.h"
#include "trace/recorder.h"
#include "trace/trace_events.h"

namespace tk::trace {
namespace {

// Whether every byte of `text` belongs to a valid UTF-8 sequence.
bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

TEST(JsonTextTest, EscapesWhatIsNotUtf8AndOurReaderGivesTheBytesBack) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;  // inside the quotes
  };
  const Case cases[] = {
      {"plain ASCII with a quote and a backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"control characters", std::string("\x01\n\x1f", 3), "\\u0001\\u000a\\u001f"},
      {"two-, three- and four-byte UTF-8 as it is", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a Latin-1 byte alone", "pr\xE9g", "pr\\u00e9g"},
      {"a continuation byte alone", "\x80", "\\u0080"},
      {"bytes never in UTF-8", "\xC0\xFF\xF5", "\\u00c0\\u00ff\\u00f5"},
      {"an overlong slash", "\xC0\xAF", "\\u00c0\\u00af"},
      {"an encoded surrogate", "\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
      {"a sequence cut short, then ASCII", "\xE2\x82" "A", "\\u00e2\\u0082A"},
      {"a sequence cut short at the end", "ok\xF0\x9F\x98", "ok\\u00f0\\u009f\\u0098"},
  };
  for (const Case& c : cases) {
    std::string written;
    AppendJsonText(written, c.text);
    EXPECT_EQ(written, c.written) << c.what;
    EXPECT_TRUE(ValidUtf8(written)) << c.what;
    std::string error;
    const std::optional<JsonValue> read = ParseJson("\"" + written + "\"", error);
    ASSERT_TRUE(read) << c.what << ": " << error;
    EXPECT_EQ(read->String(), c.text) << c.what;
  }
}

TEST(JsonReaderTest, ReadsEscapesOfOtherWritersAndRefusesBrokenOnes) {
  struct Case {
    const char* text;
    const char* read;  // nullptr: refused
  };
  const Case cases[] = {
      {R"("\u0041\u00e9")", "A\xE9"},                      // ours: the byte back
      {R"("\u20ac")", "\xE2\x82\xAC"},                     // a character as UTF-8
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},           // a pair of surrogates
      {R"("\ude00")", nullptr},                            // a low surrogate alone
      {R"("\ud83d x")", nullptr},                          // a high surrogate alone
      {R"("\u00g1")", nullptr},                            // not hexadecimal
      {R"("\u00)", nullptr},                               // cut in the escape
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<JsonValue> value = ParseJson(c.text, error);
    EXPECT_EQ(value.has_value(), c.read != nullptr) << c.text << ": " << error;
    if (value && c.read != nullptr) {
      EXPECT_EQ(value->String(), c.read) << c.text;
    }
  }
}

// A recorder's file with a few events of each kind, and where each of its
// items ends.
struct WrittenTrace {
  std::string text;
  std::vector<std::size_t> item_ends;
};

WrittenTrace WriteSmallTrace(const std::string& path) {
  std::string error;
  EXPECT_TRUE(Start(path, "writer \xFF", error)) << error;
  NameTrack(2, "core \"two\"");
  const std::uint64_t now = Now();
  Span(2, "program", now, now + 1500, {{"path", "a\xE9/b.abs"}, {"entry", 0x800u}});
  Instant(2, "fault", {{"cause", "undefined instruction"}, {"pc", 0x8a8u}});
  Span(3, "service request", now, now + 20, {{"service", "read"}, {"bytes", 4096}});
  EXPECT_TRUE(Stop(error)) << error;
  WrittenTrace trace{test::ReadFile(path), {}};
  // Each item is one line that begins so and ends at its last '}'.
  for (std::size_t at = trace.text.find("\n{\"name\":"); at != std::string::npos;
       at = trace.text.find("\n{\"name\":", at + 1)) {
    const std::size_t line_end = trace.text.find('\n', at + 1);
    trace.item_ends.push_back(trace.text.rfind('}', line_end) + 1);
  }
  return trace;
}

TEST(TraceEventsTest, AFileCutAtAnyByteIsReadUpToItsLastWholeEvent) {
  test::TempDir dir;
  const WrittenTrace trace = WriteSmallTrace(dir.File("whole.json"));
  ASSERT_GE(trace.item_ends.size(), 6u);  // process and track names, three events, dropped count
  const std::string cut_path = dir.File("cut.json");
  for (std::size_t length = 0; length <= trace.text.size(); ++length) {
    test::WriteFile(cut_path, trace.text.substr(0, length));
    std::vector<std::string> names;
    TraceEventsRead read;
    std::string error;
    const bool ok =
        ReadTraceEvents(cut_path, [&](const JsonValue& item) { names.push_back(item["name"].String()); }, read, error);
    ASSERT_TRUE(ok) << "cut at " << length << ": " << error;
    std::size_t whole = 0;
    while (whole < trace.item_ends.size() && trace.item_ends[whole] <= length) ++whole;
    EXPECT_EQ(read.events, whole) << "cut at " << length;
    EXPECT_EQ(names.size(), whole) << "cut at " << length;
    // Only the closing bracket makes it whole; the line end after it is space.
    EXPECT_EQ(read.cut, length + 1 < trace.text.size()) << "cut at " << length;
  }
}

TEST(TraceEventsTest, ANamedTrackIsNamedInTheFileBeforeTheRecordingEnds) {
  // A process killed while it records leaves the names of its tracks with
  // their first events, not only at the end.
  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(Start(dir.File("live.json"), "live", error)) << error;
  NameTrack(4, "board 0 core 0.-1 (ARM)");
  Instant(4, "reset");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text;
  while ((text = test::ReadFile(dir.File("live.json"))).find("\"reset\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::string> seen;
  TraceEventsRead read;
  ASSERT_TRUE(ReadTraceEvents(
      dir.File("live.json"),
      [&](const JsonValue& item) { seen.push_back(item["name"].String() + " " + item["args"]["name"].String()); },
      read, error))
      << error;
  EXPECT_TRUE(Stop(error)) << error;
  EXPECT_TRUE(read.cut);
  EXPECT_EQ(seen, (std::vector<std::string>{"process_name live", "thread_name board 0 core 0.-1 (ARM)",
                                            "thread_sort_index ", "reset "}));
}

TEST(TraceEventsTest, WhatIsBrokenBeforeTheEndIsRefusedWithItsPlace) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"text after an event", R"({"traceEvents":[{"name":"a"} x])", "expected , or ] at offset"},
      {"no event array", R"({"displayTimeUnit":"ms"})", "no traceEvents array"},
      {"events not an array", R"({"traceEvents":{}})", "no traceEvents array"},
      {"not a trace at all", "hello", "expected a trace-event array or object"},
      {"text after the whole trace", "[] []", "unexpected text"},
      {"nesting beyond the bound", "[" + std::string(1000, '['), "nesting too deep"},
  };
  for (const Case& c : cases) {
    test::WriteFile(dir.File("bad.json"), c.text);
    TraceEventsRead read;
    std::string error;
    EXPECT_FALSE(ReadTraceEvents(dir.File("bad.json"), [](const JsonValue&) {}, read, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  TraceEventsRead read;
  std::string error;
  EXPECT_FALSE(ReadTraceEvents(dir.File("missing.json"), [](const JsonValue&) {}, read, error));
  EXPECT_EQ(error, "cannot read " + dir.File("missing.json"));
}

TEST(RecorderWriteTest, AFileWhoseWritesFailIsToldAtItsStop) {
  std::string error;
  ASSERT_TRUE(Start("/dev/full", "full", error)) << error;
  for (int i = 0; i < 100; ++i) Instant(1, "event", {{"i", i}});
  EXPECT_FALSE(Stop(error));
  EXPECT_EQ(error, "cannot write the trace file /dev/full: No space left on device");
  // The next recording starts afresh.
  test::TempDir dir;
  ASSERT_TRUE(Start(dir.File("t.json"), "next", error)) << error;
  error.clear();
  EXPECT_TRUE(Stop(error)) << error;
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace tk::trace
