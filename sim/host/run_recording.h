// What tk40912sim records of a run: the timeline (--trace), with the events
// of the command's loader merged in, and the cores' pc samples (--profile)
// with the program each core ran, as the loader's own events name it.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board_host.h"
#include "host_options.h"
#include "monitor/pc_sampler.h"

namespace tk::sim::host {

// The environment variable through which each loader of the command learns
// the directory where it writes its own timeline.
inline constexpr const char* kTraceDirectoryVariable = "TK40912_TRACE_DIR";

class RunRecording {
 public:
  explicit RunRecording(const HostOptions& options) : options_(options) {}
  ~RunRecording();  // removes the loader's file
  RunRecording(const RunRecording&) = delete;
  RunRecording& operator=(const RunRecording&) = delete;

  // Before the boards are made: opens the trace, and for a command names
  // the loader's file in its environment. False with a message in `error`.
  bool Begin(std::string& error);
  // Once the boards run: the sampler over all their cores.
  void StartSampling(BoardHost& host);
  // After the command: stops sampling and tracing and writes the files;
  // problems go to `err`. False if a file could not be written.
  bool Finish(std::ostream& err);

 private:
  bool WriteProfile(std::ostream& err);

  const HostOptions& options_;
  // The loaders' timelines, when a command runs: a private directory.
  std::string loaderDirectory_;
  std::vector<std::string> LoaderFiles() const;
  std::unique_ptr<monitor::PcSampler> sampler_;
};

}  // namespace tk::sim::host
