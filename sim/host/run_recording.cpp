/*
 * Records a run as a timeline, as a profile of sampled pcs, or both, and does nothing when neither
 * file is asked for. Begin makes a directory for the loaders' own files and puts its path in the
 * environment, so it must come before the command is spawned; StartSampling then needs the started
 * boards. Finish stops the sampler, writes the profile and takes the loaders' files into the
 * timeline. The destructor deletes those files, so they must have been read by then.
 */
#include "run_recording.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "trace/json_text.h"
#include "trace/output_file.h"
#include "trace/recorder.h"
#include "trace/trace_events.h"

namespace tk::sim::host {
namespace {

// Every core of a board, in the board's order.
std::vector<cores::CoreId> BoardCores() {
  // -1 stands in place of a cluster or core number. The list begins with {-1, -1}, then has {c,
  // -1} and the VX cores for each cluster: 2 clusters of 3 VX cores would give 1 + 2 * (1 + 3) = 9
  // entries.
  std::vector<cores::CoreId> ids{{-1, -1}};
  for (int c = 0; c < TK_CLUSTERS; ++c) {
    ids.push_back({c, -1});
    for (int k = 0; k < TK_VX_CORES_PER_CLUSTER; ++k) ids.push_back({c, k});
  }
  return ids;
}

using Programs = std::map<std::pair<int, int>, std::string>;

// The programs a loader loaded, by core, from its "load program" events
// (of a loader that was killed, those it wrote).
void AddLoadedPrograms(const std::string& loaderFile, Programs& programs) {
  std::string error;
  trace::TraceEventsRead read;
  trace::ReadTraceEvents(
      loaderFile,
      [&programs](const trace::JsonValue& event) {
        if (event["name"].String() != "load program") return;
        const trace::JsonValue& args = event["args"];
        // A later load on the same core replaces the earlier one, so the profile names the last
        // program in the order the files are read.
        programs[{static_cast<int>(args["cluster"].Integer()), static_cast<int>(args["core"].Integer())}] =
            args["path"].String();
      },
      read, error);
}

// The loaders' directories are named after their board host, which removes
// its own at its end; one whose board host was killed is removed by the
// next board host that makes one.
constexpr std::string_view kLoaderDirectoryPrefix = "tk40912-loaders-";

std::string TemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Removes the loaders' directories of this user's board hosts that are gone.
void RemoveOrphanedLoaderDirectories(const std::string& parent) {
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(parent, failed)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kLoaderDirectoryPrefix, 0) != 0) continue;
    char* end = nullptr;
    // "tk40912-loaders-1234-AbCdEf" gives 1234 and leaves end at the dash. A name without a
    // positive number and a dash after it is left alone, and so is a directory with this process's
    // own id.
    const long owner = std::strtol(name.c_str() + kLoaderDirectoryPrefix.size(), &end, 10);
    if (owner <= 0 || *end != '-' || owner == static_cast<long>(getpid())) continue;
    struct stat status {};
    // lstat does not follow links, so a symbolic link of this name is no directory here and is
    // skipped, as is a directory that belongs to another user.
    if (lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) continue;
    // Signal 0 sends nothing and only tests for the process. Just ESRCH proves that the owner is
    // gone; success or a refused permission means the number is in use, and the directory stays.
    if (kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove_all(entry.path(), failed);
  }
}

}  // namespace

// Removal is done here and not in Finish, so that it also happens when the run ends early with an
// error.
RunRecording::~RunRecording() {
  if (loaderDirectory_.empty()) return;
  for (const std::string& file : LoaderFiles()) std::remove(file.c_str());
  rmdir(loaderDirectory_.c_str());
}

std::vector<std::string> RunRecording::LoaderFiles() const {
  std::vector<std::string> files;
  std::error_code failed;
  // When serving, no loader directory was made. The error_code form then yields an empty range
  // instead of throwing, and the list comes out empty.
  for (const auto& entry : std::filesystem::directory_iterator(loaderDirectory_, failed)) {
    files.push_back(entry.path().string());
  }
  // Directory order is arbitrary; sorting makes the merge and the choice of program names
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

bool RunRecording::Begin(std::string& error) {
  if (options_.traceFile.empty() && options_.profileFile.empty()) return true;
  // Only a command inherits this process's environment; when serving, no client is started from
  // here. The directory is needed for --profile alone too, since the profile takes its program
  // names from the loaders' files.
  if (!options_.command.empty()) {
    // Each loader writes a file of its own, which this one takes in at the end.
    const std::string parent = TemporaryDirectory();
    RemoveOrphanedLoaderDirectories(parent);
    std::string name = parent + "/" + std::string(kLoaderDirectoryPrefix) + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp replaces the X characters inside name itself, so name is the real path afterwards.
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
    // Each core is paired with its board's number, as the core ids repeat from board to board. The
    // addresses are kept, so the boards must outlive the sampling.
    for (const cores::CoreId id : BoardCores()) all.emplace_back(b, &host.Board(b).Monitor().CoreOf(id));
  }
  sampler_ = std::make_unique<monitor::PcSampler>(std::move(all), options_.profileRate);
}

bool RunRecording::Finish(std::ostream& err) {
  bool ok = true;
  if (sampler_) {
    // Sampling ends before the counts are read for the profile.
    sampler_->Stop();
    ok = WriteProfile(err);
  }
  if (!options_.traceFile.empty()) {
    for (const std::string& file : LoaderFiles()) {
      // A loader's file that cannot be read costs only a message: the others are still taken in
      // and the result stays as it was.
      if (!trace::Include(file)) err << "tk40912sim: cannot read the loader's timeline " << file << "\n";
    }
    if (std::string error; !trace::Stop(error)) {
      err << "tk40912sim: " << error << "\n";
      ok = false;
    }
  }
  return ok;
}

bool RunRecording::WriteProfile(std::ostream& err) {
  Programs programs;
  if (!loaderDirectory_.empty()) {
    for (const std::string& file : LoaderFiles()) AddLoadedPrograms(file, programs);
  }
  std::string out = "{\"rate_hz\":" + std::to_string(options_.profileRate) + ",\"cores\":[";
  bool first = true;
  for (const monitor::PcSampler::CoreSamples& core : sampler_->Samples()) {
    // A core without a load event still gets its entry, with an empty program name.
    const auto program = programs.find({core.id.cluster, core.id.core});
    out += std::string(first ? "\n" : ",\n") + "{\"board\":" + std::to_string(core.board) +
           ",\"cluster\":" + std::to_string(core.id.cluster) + ",\"core\":" + std::to_string(core.id.core) +
           ",\"kind\":\"" + (core.id.IsVx() ? "VX" : "ARM") + "\",\"program\":\"";
    // A path may hold quotes or backslashes, so it is not appended as it stands; the other fields
    // are numbers or fixed words.
    if (program != programs.end()) trace::AppendJsonText(out, program->second);
    out += "\",\"samples\":" + std::to_string(core.total) + ",\"pcs\":[";
    bool firstPc = true;
    // Each pair is the pc and its count, both in decimal: 12 samples at 0x1000 give [4096,12].
    for (const auto& [pc, count] : core.by_pc) {
      out += std::string(firstPc ? "" : ",") + "[" + std::to_string(pc) + "," + std::to_string(count) + "]";
      firstPc = false;
    }
    out += "]}";
    first = false;
  }
  out += "\n]}\n";
  if (std::string reason; !trace::WriteOutputFile(options_.profileFile, out, reason)) {
    err << "tk40912sim: cannot write the profile " << options_.profileFile << ": " << reason << "\n";
    return false;
  }
  return true;
}

}  // namespace tk::sim::host
