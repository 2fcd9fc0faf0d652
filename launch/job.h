// A job of many cores on one board: open the board once, reset it once and
// load its init code (unless -i), check every program against its core
// before anything is written, load (which starts) the cores in the start
// order, serve each core's console and files with a service of its own, and
// wait for all of them with one read of every exchange block per pass. A
// fault on any core ends the job at once with that core's line; a time-out
// or an interrupt tells where every core still running was.
#pragma once

#include <atomic>
#include <ostream>

#include "launch_options.h"

namespace tk::launch {

// Set by a signal handler: the job stops as for a time-out.
extern std::atomic<bool> gInterrupted;

// Runs the job, with its timeline (--trace) and report (--report); the
// process's exit code.
int RunJob(const LaunchSettings& settings);

}  // namespace tk::launch
