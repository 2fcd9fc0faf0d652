#include "trace_html.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace tk::tool {
namespace {

constexpr double kWidth = 1600;    // drawing units of the time axis
constexpr double kLabelWidth = 260;
constexpr double kRowHeight = 22;
constexpr double kTop = 24;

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
  std::string text = event.name + " at " + Number((event.ts - origin) / 1000.0) + " ms";
  if (event.phase == 'X') text += ", " + Number(event.dur / 1000.0) + " ms";
  if (event.args != nullptr && event.args->IsObject()) {
    // The reader keeps members in file order; print them as the file has them.
    std::string args;
    for (const char* key : {"cause", "pc", "address", "bytes", "board address", "position", "service", "number",
                            "result", "requests", "path", "cluster", "core", "entry", "code", "status", "sequence"}) {
      if (!event.args->Has(key)) continue;
      const trace::JsonValue& value = (*event.args)[key];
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
  if (name == "program") return "#59a14f";
  if (name == "fault") return "#d62728";
  unsigned hash = 0;
  for (const char c : name) hash = hash * 31 + static_cast<unsigned char>(c);
  return kColours[hash % std::size(kColours)];
}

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

void WriteHtml(const TraceFile& file, std::ostream& out) {
  const std::vector<TrackKey> tracks = file.UsedTracks();
  double first = file.events.empty() ? 0 : file.events.front().ts;
  double last = first;
  for (const TraceEvent& event : file.events) last = std::max(last, event.End());
  const double span = std::max(last - first, 1.0);
  const double per_micro = kWidth / span;
  std::map<TrackKey, std::size_t> row;
  for (std::size_t i = 0; i < tracks.size(); ++i) row[tracks[i]] = i;
  const double height = kTop + kRowHeight * static_cast<double>(tracks.size()) + 8;

  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>TK409.12 run timeline</title>\n"
         "<script>window.onerror = function (message) {"
         " document.documentElement.setAttribute('data-errors',"
         " (document.documentElement.getAttribute('data-errors') || '') + message + ';'); };</script>\n"
         "<style>body{font:13px sans-serif;margin:8px}svg{width:100%;border:1px solid #ccc;cursor:grab}"
         ".label{font:12px sans-serif}.grid{stroke:#eee}rect.event:hover{stroke:#000}</style></head>\n<body>\n";
  out << "<p>" << file.events.size() << " events over " << Number(span / 1000.0) << " ms, " << tracks.size()
      << " tracks, " << file.dropped << " dropped. Wheel zooms, dragging pans, hovering names an event. "
      << "<button id=\"zoom-in\">+</button><button id=\"zoom-out\">&minus;</button>"
         "<button id=\"zoom-reset\">all</button> <span id=\"zoom\"></span></p>\n";
  out << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << Number(kLabelWidth + kWidth)
      << " " << Number(height) << "\" data-width=\"" << Number(kWidth) << "\" data-label=\"" << Number(kLabelWidth)
      << "\">\n";
  // The time axis: a line every tenth of the run.
  for (int i = 0; i <= 10; ++i) {
    const double x = kLabelWidth + kWidth * i / 10;
    out << "<text class=\"label\" x=\"" << Number(x) << "\" y=\"14\">" << Number(span * i / 10 / 1000.0)
        << " ms</text>\n";
  }
  out << "<g id=\"plot\">\n";
  for (const TrackKey& key : tracks) {
    const double y = kTop + kRowHeight * static_cast<double>(row[key]);
    out << "<line class=\"grid\" x1=\"0\" x2=\"" << Number(kWidth) << "\" y1=\"" << Number(y + kRowHeight)
        << "\" y2=\"" << Number(y + kRowHeight) << "\"/>\n";
  }
  for (const TraceEvent& event : file.events) {
    const double y = kTop + kRowHeight * static_cast<double>(row[{event.pid, event.tid}]);
    const double x = (event.ts - first) * per_micro;
    const std::string hover = Escaped(HoverText(event, first));
    if (event.phase == 'X') {
      // The whole run of a program sits low in its row, what happens inside it on top.
      const bool whole = event.name == "program";
      out << "<rect class=\"event\" x=\"" << Number(x) << "\" y=\"" << Number(y + (whole ? 12 : 2)) << "\" width=\""
          << Number(std::max(event.dur * per_micro, 0.05)) << "\" height=\"" << (whole ? 8 : 10) << "\" fill=\""
          << Colour(event.name) << "\"><title>" << hover << "</title></rect>\n";
    } else {
      out << "<rect class=\"event moment\" x=\"" << Number(x) << "\" y=\"" << Number(y) << "\" width=\"0.6\" height=\""
          << Number(kRowHeight - 2) << "\" fill=\"" << Colour(event.name) << "\"><title>" << hover
          << "</title></rect>\n";
    }
  }
  out << "</g>\n";
  // Labels last, over the plot, on a white ground.
  out << "<rect x=\"0\" y=\"0\" width=\"" << Number(kLabelWidth) << "\" height=\"" << Number(height)
      << "\" fill=\"#fff\"/>\n";
  for (const TrackKey& key : tracks) {
    const std::string name = file.TrackName(key);
    const double y = kTop + kRowHeight * static_cast<double>(row[key]);
    const auto process = file.processes.find(key.first);
    const std::string owner = process != file.processes.end() ? process->second : "process " + std::to_string(key.first);
    out << "<g class=\"track" << (IsCoreTrack(name) ? " core" : "") << "\"><text class=\"label\" x=\"4\" y=\""
        << Number(y + 15) << "\">" << Escaped(name) << "<title>" << Escaped(owner) << "</title></text></g>\n";
  }
  out << "</svg>\n<script>" << kScript << "</script>\n</body></html>\n";
}

}  // namespace tk::tool
