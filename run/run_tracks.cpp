/*
 * Names the loader's timeline tracks and starts the recording, builds a per-process file name for
 * it, and records each program load as a span from the caller's start time.
 */
#include <filesystem>
#include <system_error>

#include "traced_library.h"

namespace tk::run {

bool StartLoaderTrace(const char* path, const CoreAddr& core, std::string& error) {
  const std::string loader = "loader for core " + std::to_string(core.cluster) + "." + std::to_string(core.core) + ": ";
  trace::SetThreadTrack(kRunSequenceTrack);  // the calling thread runs the sequence
  trace::NameTrack(kRunSequenceTrack, loader + "run sequence");
  trace::NameTrack(kHostIoServiceTrack, loader + "host I/O service");
  trace::NameTrack(kFaultWatchTrack, loader + "fault watch");
  return trace::Start(path, "tk40912run", error);
}

std::string LoaderTraceFile(const char* directory) {
  // The process id keeps loaders that share a directory apart: process 812 writes
  // tk40912run-812.json.
  return (std::filesystem::path(directory) / ("tk40912run-" + std::to_string(trace::ProcessId()) + ".json")).string();
}

uint64_t ProgramFileBytes(const char* file_name) {
  std::error_code failed;
  // With the error_code overload a missing file sets `failed` instead of throwing, and counts as 0
  // bytes.
  const std::uintmax_t size = std::filesystem::file_size(file_name, failed);
  return failed ? 0 : static_cast<uint64_t>(size);
}

void TraceProgramLoad(const char* file_name, const CoreAddr& core, int32_t result, uint64_t started) {
  if (!trace::On()) return;
  std::error_code failed;
  // absolute() doesn't need the file to exist, so a failed load still gets a full path.
  const std::filesystem::path full = std::filesystem::absolute(file_name, failed);
  const std::string path = failed ? std::string(file_name) : full.string();
  trace::Span(trace::ThreadTrack(), "load program", started, trace::Now(),
              {{"path", path}, {"cluster", core.cluster}, {"core", core.core}, {"result", result}});
}

}  // namespace tk::run
