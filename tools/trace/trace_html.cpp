/*
 * Draws a trace as an SVG timeline inside one HTML page, with a script for zooming and panning.
 * WriteHtml reads the trace twice: the first pass finds the time range and the tracks in use,
 * which fix the scale and the rows, and the second writes each event straight to the stream. The
 * order of output matters, since SVG paints later elements over earlier ones: axis, plot, then the
 * label column. Only the group "plot" is moved and stretched by the script, so the labels stay in
 * place.
 */
#include "trace_html.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace tk::tool {
namespace {

// These sizes are in viewBox units, not pixels; the style sheet stretches the drawing to the width
// of the window. The script gets the two widths through data attributes, so it needs no change
// when they do.
constexpr double kWidth = 1600;    // drawing units of the time axis
constexpr double kLabelWidth = 260;
constexpr double kRowHeight = 22;
constexpr double kTop = 24;

// Works character by character, so the ampersands it adds are not escaped again. Text from the
// trace has to pass through here before it enters the page, or a name such as "a<b" would be read
// as markup.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The hover text of an event: its name, its time and its arguments.
std::string HoverText(const TraceEvent& event, double origin) {
  // Times in the trace are microseconds: an event at 7500 with origin 5000 reads "at 2.500 ms".
  std::string text = event.Name() + " at " + Number((event.ts - origin) / 1000.0) + " ms";
  if (event.phase == 'X') text += ", " + Number(event.dur / 1000.0) + " ms";
  if (event.args->IsObject()) {
    // The reader keeps members in file order; print them as the file has them.
    std::string args;
    // Only these keys are shown, in the order of this list; a new argument must be added here to
    // appear in the hover text.
    for (const char* key : {"cause", "pc", "address", "bytes", "board address", "position", "service", "number",
                            "result", "requests", "path", "cluster", "core", "entry", "code", "status", "sequence"}) {
      if (!event.args->Has(key)) continue;
      const trace::JsonValue& value = (*event.args)[key];
      // Anything that is not a string is printed as an integer.
      args += std::string(args.empty() ? "" : ", ") + key + " " +
              (value.kind() == trace::JsonValue::Kind::String ? value.String() : std::to_string(value.Integer()));
    }
    if (!args.empty()) text += " (" + args + ")";
  }
  return text;
}

// A colour per event name, the same on every page.
std::string Colour(const std::string& name) {
  static const char* const kColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2",
                                         "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};
  // These two names have fixed colours, chosen before the hash is used.
  if (name == "program") return "#59a14f";
  if (name == "fault") return "#d62728";
  unsigned hash = 0;
  // Unsigned arithmetic wraps on long names, which is well defined. "ab" gives 97 * 31 + 98 =
  // 3105, and 3105 % 10 picks entry 5, "#edc948".
  for (const char c : name) hash = hash * 31 + static_cast<unsigned char>(c);
  return kColours[hash % std::size(kColours)];
}

// A point x of the plot appears at label + (x - offset) * scale. The wheel keeps the time under
// the pointer still: at 800 with scale 1, a step of 1.25 gives offset 800 - 800 / 1.25 = 160, and
// (800 - 160) * 1.25 is 800 again. Offset is held between 0 and width - width / scale, so the view
// cannot leave the run and cannot pan at scale 1. The text must not contain a closing parenthesis
// directly followed by a double quote, which would end the raw string.
const char* const kScript = R"(
(function () {
  var svg = document.getElementById('timeline');
  var plot = document.getElementById('plot');
  var width = Number(svg.getAttribute('data-width'));
  var label = Number(svg.getAttribute('data-label'));
  var scale = 1, offset = 0;
  function apply() {
    plot.setAttribute('transform', 'translate(' + (label - offset * scale) + ',0) scale(' + scale + ',1)');
    document.getElementById('zoom').textContent = scale.toFixed(1) + 'x';
  }
  function zoomAt(factor, at) {
    var time = offset + at / scale;
    scale = Math.min(Math.max(scale * factor, 1), 100000);
    offset = Math.min(Math.max(time - at / scale, 0), width - width / scale);
    apply();
  }
  svg.addEventListener('wheel', function (e) {
    e.preventDefault();
    var box = svg.getBoundingClientRect();
    var at = (e.clientX - box.left) * (svg.viewBox.baseVal.width / box.width) - label;
    zoomAt(e.deltaY < 0 ? 1.25 : 0.8, Math.max(at, 0));
  });
  var dragging = null;
  svg.addEventListener('mousedown', function (e) { dragging = e.clientX; });
  window.addEventListener('mouseup', function () { dragging = null; });
  window.addEventListener('mousemove', function (e) {
    if (dragging === null) return;
    var box = svg.getBoundingClientRect();
    offset -= (e.clientX - dragging) * (svg.viewBox.baseVal.width / box.width) / scale;
    offset = Math.min(Math.max(offset, 0), width - width / scale);
    dragging = e.clientX;
    apply();
  });
  document.getElementById('zoom-in').onclick = function () { zoomAt(2, (width / scale) / 2); };
  document.getElementById('zoom-out').onclick = function () { zoomAt(0.5, (width / scale) / 2); };
  document.getElementById('zoom-reset').onclick = function () { scale = 1; offset = 0; apply(); };
  apply();
  document.body.setAttribute('data-ready', 'yes');
})();
)";

}  // namespace

bool WriteHtml(const std::string& path, std::ostream& out, TraceNames& names, std::string& error) {
  // A first reading for the run's extent and its tracks, a second one
  // that draws each event: the events are never held.
  double first = std::numeric_limits<double>::infinity();
  // Starting from opposite infinities lets the first event set both ends.
  double last = -std::numeric_limits<double>::infinity();
  std::set<TrackKey> used;
  // Only tracks that have events get into used, so a track that is merely named gets no row.
  const bool read = ReadTrace(path, names, [&](const TraceEvent& event) {
    first = std::min(first, event.ts);
    last = std::max(last, event.End());
    used.insert({event.pid, event.tid});
  }, error);
  if (!read) return false;
  // Without events both ends are still infinite, and their difference would spoil every number on
  // the page.
  if (names.events == 0) first = last = 0;
  const std::uint64_t events = names.events;
  const std::vector<TrackKey> tracks = names.ViewerOrder(used);
  // At least one microsecond, so a trace holding a single moment does not divide by zero below.
  const double span = std::max(last - first, 1.0);
  // Drawing units per microsecond: a run of 8000 gives 0.2, which puts an event 2000 after the
  // start at x 400.
  const double per_micro = kWidth / span;
  std::map<TrackKey, std::size_t> row;
  for (std::size_t i = 0; i < tracks.size(); ++i) row[tracks[i]] = i;
  // Three tracks need 24 + 3 * 22 + 8 = 98 units, the last 8 being a margin at the bottom.
  const double height = kTop + kRowHeight * static_cast<double>(tracks.size()) + 8;

  // The error handler stands in the head, ahead of the page's own script, so that errors of that
  // script are recorded in data-errors too.
  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>TK409.12 run timeline</title>\n"
         "<script>window.onerror = function (message) {"
         " document.documentElement.setAttribute('data-errors',"
         " (document.documentElement.getAttribute('data-errors') || '') + message + ';'); };</script>\n"
         "<style>body{font:13px sans-serif;margin:8px}svg{width:100%;border:1px solid #ccc;cursor:grab}"
         ".label{font:12px sans-serif}.grid{stroke:#eee}rect.event:hover{stroke:#000}</style></head>\n<body>\n";
  out << "<p>" << events << " events over " << Number(span / 1000.0) << " ms, " << tracks.size()
      << " tracks, " << names.dropped << " dropped. Wheel zooms, dragging pans, hovering names an event. "
      << "<button id=\"zoom-in\">+</button><button id=\"zoom-out\">&minus;</button>"
         "<button id=\"zoom-reset\">all</button> <span id=\"zoom\"></span></p>\n";
  out << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << Number(kLabelWidth + kWidth)
      << " " << Number(height) << "\" data-width=\"" << Number(kWidth) << "\" data-label=\"" << Number(kLabelWidth)
      << "\">\n";
  // The time axis: a line every tenth of the run.
  for (int i = 0; i <= 10; ++i) {
    // In a run of 50 ms, i = 3 gives x = 260 + 480 = 740 and the text "15.000 ms".
    const double x = kLabelWidth + kWidth * i / 10;
    out << "<text class=\"label\" x=\"" << Number(x) << "\" y=\"14\">" << Number(span * i / 10 / 1000.0)
        << " ms</text>\n";
  }
  out << "<g id=\"plot\">\n";
  for (const TrackKey& key : tracks) {
    // Coordinates inside the plot group leave out the label width, because the script's transform
    // adds it.
    const double y = kTop + kRowHeight * static_cast<double>(row[key]);
    out << "<line class=\"grid\" x1=\"0\" x2=\"" << Number(kWidth) << "\" y1=\"" << Number(y + kRowHeight)
        << "\" y2=\"" << Number(y + kRowHeight) << "\"/>\n";
  }
  // A file still being written may have grown since the first reading:
  // what it did not see is left out.
  TraceNames again;
  // The second reading fills its own TraceNames, so the header, the labels and the caller's names
  // all describe the first one.
  std::uint64_t drawn = 0;
  const bool reread = ReadTrace(path, again, [&](const TraceEvent& event) {
    const auto found = row.find({event.pid, event.tid});
    // Stops at the count already printed in the header, and skips tracks that have no row.
    if (drawn == events || found == row.end()) return;
    ++drawn;
    const double y = kTop + kRowHeight * static_cast<double>(found->second);
    const double x = (event.ts - first) * per_micro;
    const std::string hover = Escaped(HoverText(event, first));
    if (event.phase == 'X') {
      // The whole run of a program sits low in its row, what happens inside it on top.
      const bool whole = event.Name() == "program";
      // In a row, whole runs take units 12 to 20 and other spans 2 to 12, so neither covers the
      // other. The minimum width of 0.05 leaves a very short span something to show once zoomed
      // in.
      out << "<rect class=\"event\" x=\"" << Number(x) << "\" y=\"" << Number(y + (whole ? 12 : 2)) << "\" width=\""
          << Number(std::max(event.dur * per_micro, 0.05)) << "\" height=\"" << (whole ? 8 : 10) << "\" fill=\""
          << Colour(event.Name()) << "\"><title>" << hover << "</title></rect>\n";
    } else {
      // A moment has no duration, so it gets a fixed narrow width and nearly the full height of
      // the row.
      out << "<rect class=\"event moment\" x=\"" << Number(x) << "\" y=\"" << Number(y) << "\" width=\"0.6\" height=\""
          << Number(kRowHeight - 2) << "\" fill=\"" << Colour(event.Name()) << "\"><title>" << hover
          << "</title></rect>\n";
    }
  }, error);
  // By now the head and the axis are already in out, so a failure here leaves an unfinished page
  // behind.
  if (!reread) return false;
  out << "</g>\n";
  // Labels last, over the plot, on a white ground.
  out << "<rect x=\"0\" y=\"0\" width=\"" << Number(kLabelWidth) << "\" height=\"" << Number(height)
      << "\" fill=\"#fff\"/>\n";
  for (const TrackKey& key : tracks) {
    const std::string name = names.TrackName(key);
    const double y = kTop + kRowHeight * static_cast<double>(row[key]);
    const auto process = names.processes.find(key.first);
    // A process without a name in the trace is shown by its number.
    const std::string owner = process != names.processes.end() ? process->second : "process " + std::to_string(key.first);
    // The owner is a title element, so it appears when the pointer rests on the label; this tells
    // apart tracks of the same name in different processes.
    out << "<g class=\"track" << (IsCoreTrack(name) ? " core" : "") << "\"><text class=\"label\" x=\"4\" y=\""
        << Number(y + 15) << "\">" << Escaped(name) << "<title>" << Escaped(owner) << "</title></text></g>\n";
  }
  // The script comes after the SVG and the buttons because it looks them up by id as soon as it
  // runs.
  out << "</svg>\n<script>" << kScript << "</script>\n</body></html>\n";
  return true;
}

}  // namespace tk::tool
