// The recorder as a real file: what it writes parses, carries the events
// with their tracks and arguments, names only the tracks that have events,
// takes in another process's file, and drops instead of blocking when a
// thread's buffer is full.
#include "trace/recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "child_process.h"
#include "trace/json_reader.h"

namespace tk::trace {
namespace {

// A file that does not parse fails the test with its whole text shown, but the caller still gets a
// default value and goes on to its own checks.
JsonValue ReadBack(const std::string& path) {
  std::string error;
  std::optional<JsonValue> value = ReadJsonFile(path, error);
  EXPECT_TRUE(value.has_value()) << error << "\n" << test::ReadFile(path);
  return value ? *value : JsonValue();
}

// Gives the matching events in file order. The pointers lead into `trace`, so it must outlive the
// result; a temporary passed here would leave them dangling.
std::vector<const JsonValue*> Named(const JsonValue& trace, const std::string& name) {
  std::vector<const JsonValue*> found;
  for (const JsonValue& event : trace["traceEvents"].Items()) {
    if (event["name"].String() == name) found.push_back(&event);
  }
  return found;
}

class RecorderTest : public ::testing::Test {
 protected:
  // An ASSERT that fails leaves the test before its own Stop. The recording would then still be
  // on, and the next test's Start would be refused, as a second Start is below. After a normal
  // test this Stop has nothing left to report, so its result is ignored.
  void TearDown() override {
    std::string error;
    Stop(error);
  }
  test::TempDir dir_;
};

TEST_F(RecorderTest, WritesSpansAndMomentsWithTheirArgumentsAndTrackNames) {
  std::string error;
  ASSERT_TRUE(Start(dir_.File("t.json"), "test \"process\"", error)) << error;
  // A Start during a recording is refused and leaves the first one running: everything below is
  // read from t.json.
  EXPECT_FALSE(Start(dir_.File("u.json"), "second", error));
  NameTrack(7, "core 1");
  NameTrack(8, "never used");
  const std::uint64_t begin = Now();
  // A text with quotes, a backslash and a line end, and one longer than an event holds.
  Span(7, "program", begin, begin + 2500, {{"entry", 0x800u}, {"path", "a \"b\"\\c\n"}});
  Instant(7, "fault", {{"cause", std::string(1000, 'x')}, {"pc", -1}});
  // The join puts this event before the Stop, and it must reach the file although its thread has
  // already ended.
  std::thread([] { Instant(9, "elsewhere"); }).join();
  EXPECT_TRUE(Stop(error)) << error;
  Instant(7, "after the stop");

  const JsonValue trace = ReadBack(dir_.File("t.json"));
  const auto program = Named(trace, "program");
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ((*program[0])["ph"].String(), "X");
  EXPECT_EQ((*program[0])["tid"].Integer(), 7);
  // The recorder's clock counts nanoseconds and the file holds microseconds: 2500 becomes 2.5.
  EXPECT_DOUBLE_EQ((*program[0])["dur"].Number(), 2.5);
  EXPECT_NEAR((*program[0])["ts"].Number(), static_cast<double>(begin) / 1000.0, 0.001);
  EXPECT_EQ((*program[0])["args"]["entry"].Integer(), 0x800);
  EXPECT_EQ((*program[0])["args"]["path"].String(), "a \"b\"\\c\n");
  const auto fault = Named(trace, "fault");
  ASSERT_EQ(fault.size(), 1u);
  EXPECT_EQ((*fault[0])["ph"].String(), "i");
  EXPECT_EQ((*fault[0])["args"]["pc"].Integer(), -1);
  EXPECT_GT((*fault[0])["args"]["cause"].String().size(), 100u);
  EXPECT_EQ(Named(trace, "elsewhere").size(), 1u);
  EXPECT_TRUE(Named(trace, "after the stop").empty());

  std::vector<std::string> tracks;
  // Track 8 has a name but no event and track 9 an event but no name, so neither gives a
  // thread_name item.
  for (const JsonValue* name : Named(trace, "thread_name")) tracks.push_back((*name)["args"]["name"].String());
  EXPECT_EQ(tracks, std::vector<std::string>{"core 1"});
  ASSERT_EQ(Named(trace, "process_name").size(), 1u);
  EXPECT_EQ((*Named(trace, "process_name")[0])["args"]["name"].String(), "test \"process\"");
  ASSERT_EQ(Named(trace, "dropped_events").size(), 1u);
  EXPECT_EQ((*Named(trace, "dropped_events")[0])["args"]["count"].Integer(), 0);
}

TEST_F(RecorderTest, TakesInTheEventsOfAnotherFileAndLeavesOutAHalfWrittenLine) {
  std::string error;
  ASSERT_TRUE(Start(dir_.File("other.json"), "other", error)) << error;
  Instant(3, "from the other");
  EXPECT_TRUE(Stop(error)) << error;
  // A file cut short after its events, as a killed process leaves it.
  std::string other = test::ReadFile(dir_.File("other.json"));
  // Cuts from the line end before the dropped count, which takes the closing brackets away too,
  // then adds a line that stops inside a string. Copied as it is, that line would make t.json
  // unreadable.
  other = other.substr(0, other.find("\n{\"name\":\"dropped_events\"")) + "\n{\"name\":\"half";
  test::WriteFile(dir_.File("cut.json"), other);

  ASSERT_TRUE(Start(dir_.File("t.json"), "main", error)) << error;
  Instant(4, "own");
  EXPECT_TRUE(Include(dir_.File("cut.json")));
  // An Include that fails does not end the recording: "own" and the cut file's event are still
  // expected below.
  EXPECT_FALSE(Include(dir_.File("missing.json")));
  EXPECT_TRUE(Stop(error)) << error;
  const JsonValue trace = ReadBack(dir_.File("t.json"));
  EXPECT_EQ(Named(trace, "own").size(), 1u);
  EXPECT_EQ(Named(trace, "from the other").size(), 1u);
  // One name is this recording's own, the other came in with the cut file's events.
  EXPECT_EQ(Named(trace, "process_name").size(), 2u);
}

TEST_F(RecorderTest, AFullBufferDropsAndCountsInsteadOfWaiting) {
  std::string error;
  ASSERT_TRUE(Start(dir_.File("t.json"), "flood", error)) << error;
  // More than one buffer holds between two of the writer's passes: until a
  // drop, then a buffer's worth more (bounded, for a slow build).
  std::size_t recorded = 0;
  std::size_t after_drop = 0;
  // With a buffer of 1000 events and the first drop seen at event 5000, the loop ends at 5999.
  // Without any drop it gives up at 200000, and the check for drops below fails.
  while (recorded < BufferEvents() * 200 && after_drop < BufferEvents()) {
    Instant(1, "flood", {{"i", static_cast<std::uint64_t>(recorded)}});
    ++recorded;
    if (Dropped() != 0) ++after_drop;
  }
  const std::uint64_t dropped = Dropped();
  EXPECT_TRUE(Stop(error)) << error;
  EXPECT_GT(dropped, 0u);
  const JsonValue trace = ReadBack(dir_.File("t.json"));
  const std::size_t written = Named(trace, "flood").size();
  // No event may be lost silently: each is either in the file or in the count.
  EXPECT_EQ(written + dropped, recorded);
  EXPECT_EQ(static_cast<std::uint64_t>((*Named(trace, "dropped_events")[0])["args"]["count"].Integer()), dropped);
}

TEST_F(RecorderTest, AFileThatCannotBeMadeIsRefusedWithAReason) {
  std::string error;
  EXPECT_FALSE(Start(dir_.File("no/such/dir/t.json"), "x", error));
  EXPECT_NE(error.find("no/such/dir"), std::string::npos);
  EXPECT_FALSE(On());
}

TEST(JsonReaderTest, ReadsWhatItShouldAndRefusesWhatItShouldNot) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Declared before the table, which keeps only a pointer to its characters.
  const std::string deep(200, '[');
  // The first case is parsed again after the loop to check its values, so it must stay first.
  const Case cases[] = {
      {R"({"a":[1,2.5,-3e2],"b":{"c":"d\u0041\n"},"e":true,"f":null})", true},
      {"[]", true},
      {"  {}  ", true},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"(["unterminated)", false},
      {"[1] [2]", false},
      {"", false},
      {deep.c_str(), false},  // nesting beyond the bound, not a crashed stack
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<JsonValue> value = ParseJson(c.text, error);
    EXPECT_EQ(value.has_value(), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  std::string error;
  const std::optional<JsonValue> value = ParseJson(cases[0].text, error);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["a"].Items().size(), 3u);
  EXPECT_DOUBLE_EQ((*value)["a"].Items()[2].Number(), -300);
  EXPECT_EQ((*value)["b"]["c"].String(), "dA\n");
  // A missing key gives a value that can itself be looked into, so chained lookups need no check
  // at each step.
  EXPECT_TRUE((*value)["missing"]["deeper"].Items().empty());
}

}  // namespace
}  // namespace tk::trace
