/*
 * Streams the events of a trace file to a callback, holding one item at a time instead of the
 * whole array. EventStream accepts a bare array or an object with a traceEvents member, and sorts
 * the outcome into whole, cut or failed. ReadTraceEvents treats a cut file as success with
 * read.cut set. Events visited before a failure stay visited and counted.
 */
#include "trace/trace_events.h"

#include <cstdio>
#include <memory>

#include "json_parser.h"

namespace tk::trace {
namespace {

constexpr std::string_view kEventsMember = "traceEvents";

class EventStream {
 public:
  EventStream(std::FILE* file, const std::function<void(const JsonValue&)>& visit, TraceEventsRead& read)
      : source_(file), parser_(source_), visit_(visit), read_(read) {}

  enum class End { Whole, Cut, Failed };

  End Read() {
    parser_.Space();
    const int first = source_.Peek();
    if (first < 0) return End::Cut;  // not even the opening was written
    if (first == '[') return Rest(Items());
    if (first != '{') return Refuse("expected a trace-event array or object");
    source_.Skip();
    bool events = false;
    if (!parser_.Take('}')) {
      for (;;) {
        parser_.Space();
        if (source_.Peek() < 0) return End::Cut;
        if (source_.Peek() != '"') return Refuse("expected a member name");
        std::string key;
        if (!parser_.String(key)) return Ended();
        // White space goes first so that Peek sees the next real byte: input that ends here is a
        // cut, while a wrong byte is a refusal.
        if (parser_.Space(), source_.Peek() < 0) return End::Cut;
        if (!parser_.Take(':')) return Refuse("expected :");
        // Other members are parsed only to move past them. A repeated traceEvents is read too and
        // adds to the same count.
        if (key == kEventsMember) {
          if (parser_.Space(), source_.Peek() < 0) return End::Cut;
          if (source_.Peek() != '[') return Refuse("no traceEvents array");
          if (const End end = Items(); end != End::Whole) return end;
          events = true;
        } else if (JsonValue other; !parser_.Value(other, 1)) {
          return Ended();
        }
        if (parser_.Space(), source_.Peek() < 0) return End::Cut;
        if (parser_.Take('}')) break;
        if (!parser_.Take(',')) return Refuse("expected , or }");
      }
    }
    if (!events) return Refuse("no traceEvents array");
    return Rest(End::Whole);
  }

  std::string Error() const { return parser_.Error(); }
  bool ReadFailed() const { return source_.ReadFailed(); }

 private:
  // The items of the array at the source, each handed over once whole.
  End Items() {
    source_.Skip();
    if (parser_.Take(']')) return End::Whole;
    for (;;) {
      JsonValue item;
      if (!parser_.Value(item, 1)) return Ended();
      // The item lives for one turn of the loop, so a visitor must copy what it wants to keep.
      visit_(item);
      ++read_.events;
      if (parser_.Space(), source_.Peek() < 0) return End::Cut;
      if (parser_.Take(']')) return End::Whole;
      if (!parser_.Take(',')) return Refuse("expected , or ]");
    }
  }
  // After the outermost value: nothing but white space.
  End Rest(End end) {
    if (end != End::Whole) return end;
    parser_.Space();
    return source_.Peek() < 0 ? End::Whole : Refuse("unexpected text");
  }
  End Ended() { return parser_.EndedEarly() ? End::Cut : End::Failed; }
  End Refuse(const char* message) {
    parser_.Fail(message);
    return End::Failed;
  }

  // parser_ is constructed from source_, and members are initialized in declaration order, so
  // source_ must stay ahead of it.
  JsonSource source_;
  JsonParser parser_;
  const std::function<void(const JsonValue&)>& visit_;
  TraceEventsRead& read_;
};

}  // namespace

bool ReadTraceEvents(const std::string& path, const std::function<void(const JsonValue&)>& visit,
                     TraceEventsRead& read, std::string& error) {
  read = {};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  EventStream stream(file.get(), visit, read);
  const EventStream::End end = stream.Read();
  // Asked before end is looked at: a read error must not pass for a file that was merely cut
  // short.
  if (stream.ReadFailed()) {
    error = "cannot read " + path;
    return false;
  }
  if (end == EventStream::End::Failed) {
    error = path + ": " + stream.Error();
    return false;
  }
  read.cut = end == EventStream::End::Cut;
  return true;
}

}  // namespace tk::trace
