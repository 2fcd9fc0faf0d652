// The loader's tracks on the run's timeline: one per thread of the loader,
// and the track the calling thread records on.
#pragma once

#include <string>

#include "tk40912load.h"
#include "trace/recorder.h"

namespace tk::run {

// The environment variable through which a board host running the loader
// names a directory for the loader's timeline (without --trace=): each
// loader writes a file of its own there, which the board host takes in.
inline constexpr const char* kTraceDirectoryVariable = "TK40912_TRACE_DIR";

inline constexpr trace::Track kRunSequenceTrack = 1;
inline constexpr trace::Track kHostIoServiceTrack = 2;
inline constexpr trace::Track kFaultWatchTrack = 3;

// Starts the loader's timeline and names its tracks after the core it runs
// a program on; false with a message.
bool StartLoaderTrace(const char* path, const CoreAddr& core, std::string& error);
// The file of this loader in the board host's directory `directory`.
std::string LoaderTraceFile(const char* directory);

}  // namespace tk::run
