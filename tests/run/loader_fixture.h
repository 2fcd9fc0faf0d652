// Runs the real tk40912run against the scripted stand-in of the load
// library and collects what it printed and which library calls it made.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "command_line_cases.h"

namespace tk::test {

inline std::string JoinArgs(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text += ' ';
    text += '\'';
    text += arg;
    text += '\'';
  }
  return text;
}

struct LoaderRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> calls;  // one entry per library call, in order
  std::chrono::milliseconds elapsed{0};
};

class LoaderTest : public ::testing::Test {
 protected:
  // Runs in the test's own temporary directory, where dump files land.
  // `script` follows the stand-in's TK_FAKE_PL_SCRIPT format.
  LoaderRun RunLoader(const std::vector<std::string>& args, const std::string& script = "",
                      std::map<std::string, std::string> env = {}) {
    const std::string log = dir_.File("calls.log");
    std::remove(log.c_str());
    env["LD_LIBRARY_PATH"] = FAKE_PL_DIR;
    env["TK_FAKE_PL_SCRIPT"] = script;
    env["TK_FAKE_PL_LOG"] = log;
    ChildResult child = RunChild(TK40912RUN_PATH, args, env, std::chrono::seconds(30), dir_.path());
    EXPECT_FALSE(child.timed_out) << "tk40912run did not end";
    LoaderRun run{child.exit_code, child.out, child.err, {}, child.elapsed};
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) run.calls.push_back(line);
    return run;
  }

  // Only the names of the calls, without their arguments.
  static std::vector<std::string> Names(const std::vector<std::string>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.substr(0, call.find('(')));
    return names;
  }

  TempDir dir_;
};

}  // namespace tk::test
