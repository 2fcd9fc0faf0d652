// tk40912launch: runs a job of many cores on one TK409.12 board.
#include <csignal>
#include <iostream>

#include "job.h"
#include "launch_options.h"
#include "platform/standard_streams.h"

namespace {

void Interrupt(int) { tk::launch::gInterrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
  // A closed standard stream must not become the board connection.
  tk::platform::ReserveStandardStreams();
  tk::launch::LaunchSettings settings;
  switch (tk::launch::ParseLaunchCommandLine(argc, argv, settings, std::cout, std::cerr)) {
    case tk::launch::ParseOutcome::ExitSuccess: return 0;
    case tk::launch::ParseOutcome::ExitUsage: return 2;
    case tk::launch::ParseOutcome::Run: break;
  }
  struct sigaction action {};
  action.sa_handler = Interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return tk::launch::RunJob(settings);
}
