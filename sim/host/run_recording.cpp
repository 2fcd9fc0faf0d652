#include "run_recording.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "trace/json_reader.h"
#include "trace/recorder.h"

namespace tk::sim::host {
namespace {

// Every core of a board, in the board's order.
std::vector<cores::CoreId> BoardCores() {
  std::vector<cores::CoreId> ids{{-1, -1}};
  for (int c = 0; c < TK_CLUSTERS; ++c) {
    ids.push_back({c, -1});
    for (int k = 0; k < TK_VX_CORES_PER_CLUSTER; ++k) ids.push_back({c, k});
  }
  return ids;
}

using Programs = std::map<std::pair<int, int>, std::string>;

// The programs a loader loaded, by core, from its "load program" events.
void AddLoadedPrograms(const std::string& loaderFile, Programs& programs) {
  std::string error;
  const std::optional<trace::JsonValue> trace = trace::ReadJsonFile(loaderFile, error);
  if (!trace) return;
  for (const trace::JsonValue& event : (*trace)["traceEvents"].Items()) {
    if (event["name"].String() != "load program") continue;
    const trace::JsonValue& args = event["args"];
    programs[{static_cast<int>(args["cluster"].Integer()), static_cast<int>(args["core"].Integer())}] =
        args["path"].String();
  }
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out;
}

}  // namespace

RunRecording::~RunRecording() {
  if (loaderDirectory_.empty()) return;
  for (const std::string& file : LoaderFiles()) std::remove(file.c_str());
  rmdir(loaderDirectory_.c_str());
}

std::vector<std::string> RunRecording::LoaderFiles() const {
  std::vector<std::string> files;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(loaderDirectory_, failed)) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool RunRecording::Begin(std::string& error) {
  if (options_.traceFile.empty() && options_.profileFile.empty()) return true;
  if (!options_.command.empty()) {
    // Each loader writes a file of its own, which this one takes in at the end.
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tk40912-loaders-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      error = "tk40912sim: cannot make a directory for the loaders' timelines";
      return false;
    }
    loaderDirectory_ = name;
    setenv(kTraceDirectoryVariable, loaderDirectory_.c_str(), 1);
  }
  if (!options_.traceFile.empty() && !trace::Start(options_.traceFile, "tk40912sim", error)) {
    error = "tk40912sim: " + error;
    return false;
  }
  return true;
}

void RunRecording::StartSampling(BoardHost& host) {
  if (options_.profileFile.empty()) return;
  std::vector<std::pair<unsigned, monitor::Core*>> all;
  for (unsigned b = 0; b < host.BoardCount(); ++b) {
    for (const cores::CoreId id : BoardCores()) all.emplace_back(b, &host.Board(b).Monitor().CoreOf(id));
  }
  sampler_ = std::make_unique<monitor::PcSampler>(std::move(all), options_.profileRate);
}

bool RunRecording::Finish(std::ostream& err) {
  bool ok = true;
  if (sampler_) {
    sampler_->Stop();
    ok = WriteProfile(err);
  }
  if (!options_.traceFile.empty()) {
    for (const std::string& file : LoaderFiles()) {
      if (!trace::Include(file)) err << "tk40912sim: cannot read the loader's timeline " << file << "\n";
    }
    trace::Stop();
  }
  return ok;
}

bool RunRecording::WriteProfile(std::ostream& err) {
  Programs programs;
  if (!loaderDirectory_.empty()) {
    for (const std::string& file : LoaderFiles()) AddLoadedPrograms(file, programs);
  }
  std::ofstream out(options_.profileFile, std::ios::binary | std::ios::trunc);
  out << "{\"rate_hz\":" << options_.profileRate << ",\"cores\":[";
  bool first = true;
  for (const monitor::PcSampler::CoreSamples& core : sampler_->Samples()) {
    const auto program = programs.find({core.id.cluster, core.id.core});
    out << (first ? "\n" : ",\n") << "{\"board\":" << core.board << ",\"cluster\":" << core.id.cluster
        << ",\"core\":" << core.id.core << ",\"kind\":\"" << (core.id.IsVx() ? "VX" : "ARM") << "\",\"program\":\""
        << (program != programs.end() ? Escaped(program->second) : "") << "\",\"samples\":" << core.total
        << ",\"pcs\":[";
    bool firstPc = true;
    for (const auto& [pc, count] : core.by_pc) {
      out << (firstPc ? "" : ",") << "[" << pc << "," << count << "]";
      firstPc = false;
    }
    out << "]}";
    first = false;
  }
  out << "\n]}\n";
  out.close();
  if (!out) {
    err << "tk40912sim: cannot write the profile " << options_.profileFile << "\n";
    return false;
  }
  return true;
}

}  // namespace tk::sim::host
