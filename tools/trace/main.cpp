// tk40912trace: reads what tk40912sim and tk40912run record of a run.
//   tk40912trace summary TRACE
//   tk40912trace html TRACE -o PAGE.html
//   tk40912trace profile PROFILE [--program X.abs] [--folded FILE]
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "profile_report.h"
#include "trace_file.h"
#include "trace_html.h"
#include "trace_summary.h"

namespace {

// Goes to standard output for --help or a bare call, and to standard error after a usage problem.
const char kUsage[] =
    "Usage: tk40912trace summary TRACE\n"
    "       tk40912trace html TRACE -o PAGE.html\n"
    "       tk40912trace profile PROFILE [--program X.abs] [--folded FILE]\n"
    "\n"
    "TRACE is a file of tk40912sim --trace or tk40912run --trace; PROFILE one of\n"
    "tk40912sim --profile.\n"
    "  summary  the run in a few lines: time per step, each core's time busy,\n"
    "           waiting and sleeping, bytes moved each way, the host requests\n"
    "  html     the timeline as one self-contained page\n"
    "  profile  a flat profile per core by function, and folded stacks in FILE\n"
    "           (default PROFILE.folded); --program names the program of the\n"
    "           cores of its kind instead of the one the profile names\n";

// A trace that ends in the middle of an event: its writer was killed (or
// is still writing). What it holds up to there is worth reading.
void WarnIfCut(const std::string& path, const tk::tool::TraceNames& names) {
  // Only warns, so a cut trace still ends with exit status 0; standard error keeps the warning out
  // of a summary on standard output.
  if (!names.cut) return;
  std::cerr << "tk40912trace: warning: " << path << " ends before its writer finished it; read up to its last whole event ("
            << names.events << " events)\n";
}

// Returns the exit status 2, so that main can return the call itself; files that cannot be read or
// written give 1 instead.
int Usage(const std::string& problem) {
  std::cerr << "tk40912trace: " << problem << "\n" << kUsage;
  return 2;
}

// The value of `--name VALUE` or `--name=VALUE` (or `-o VALUE`) at argv[i].
bool Value(int argc, char** argv, int& i, std::string_view name, std::string& value) {
  const std::string_view arg = argv[i];
  if (arg == name) {
    // A name with nothing after it counts as no match and leaves i alone, so main goes on to
    // refuse it as an unexpected argument.
    if (i + 1 >= argc) return false;
    // Moving the caller's i makes its loop step over the value, which is taken as it stands even
    // if it begins with a dash.
    value = argv[++i];
    return true;
  }
  // The length test comes first so that the index of '=' lies inside arg. "--folded=a.txt" gives
  // "a.txt"; "--folded=" gives an empty value, which WriteProfile treats as no option.
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::cout << kUsage;
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  std::string input;
  std::string output;
  tk::tool::ProfileOptions profile;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Each call may advance i, so the || matters: the first match ends the chain before another
    // name is tried at the new position.
    if (Value(argc, argv, i, "-o", output) || Value(argc, argv, i, "--program", profile.program) ||
        Value(argc, argv, i, "--folded", profile.folded_file)) {
      continue;
    }
    // An empty argument is refused here, so an empty input after the loop can only mean that no
    // file was given.
    if (arg.empty() || arg[0] == '-' || !input.empty()) return Usage("unexpected argument '" + std::string(arg) + "'");
    input = arg;
  }
  if (input.empty()) return Usage("no file given");
  if (command == "profile") {
    profile.profile_file = input;
    return tk::tool::WriteProfile(profile, std::cout, std::cerr);
  }
  if (command != "summary" && command != "html") return Usage("unknown command '" + command + "'");
  if (command == "html" && output.empty()) return Usage("html needs -o PAGE.html");
  tk::tool::TraceNames names;
  std::string error;
  if (command == "summary") {
    if (!tk::tool::WriteSummary(input, std::cout, names, error)) {
      std::cerr << "tk40912trace: " << error << "\n";
      return 1;
    }
    WarnIfCut(input, names);
    return 0;
  }
  // Opening is not checked here: a stream that failed to open ignores what is written to it and
  // stays failed until the test after close().
  std::ofstream page(output, std::ios::binary | std::ios::trunc);
  if (!tk::tool::WriteHtml(input, page, names, error)) {
    std::cerr << "tk40912trace: " << error << "\n";
    return 1;
  }
  WarnIfCut(input, names);
  // Closing flushes what is still buffered, so the test must follow it to catch a late write
  // failure as well as a failed open.
  page.close();
  if (!page) {
    std::cerr << "tk40912trace: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
