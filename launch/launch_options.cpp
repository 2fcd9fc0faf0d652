/*
 * Reads the launcher's command line into a LaunchSettings, in two passes over the arguments. The
 * first looks only for help and version; the second takes the environment's defaults, then handles
 * each argument as a part, a long option or a short option. Long and short options meet in Switch
 * and Valued, which store the values. Checks that need the whole line, such as a core named in two
 * parts, run after the last argument. The first error prints its reason and ends the parse.
 */
#include "launch_options.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mac_address.h"
#include "number_rules.h"
#include "places.h"

namespace tk::launch {
namespace {

// About eleven and a half days. The help of Valued's error message spells the same limit out, so
// change both together.
constexpr std::uint32_t kMaxTimeoutMs = 1000000000;
constexpr const char* kVersion = "tk40912launch 1.0\n";

// The defaults told here are set elsewhere, in LaunchSettings and EnvironmentDefaults, and must be
// kept in step by hand.
void PrintHelp(std::ostream& out) {
  out << "Usage: tk40912launch [OPTION]... PLACES=PROGRAM [PLACES=PROGRAM]... [-- ARG...]\n"
         "Run a job of many cores on one TK409.12 board: reset it once, load every\n"
         "program (all checked first), start the cores, serve each core's console and\n"
         "files, and wait for all of them.\n"
         "\n"
         "PLACES names cores as cluster.core, -1 being the ARM core (and the central\n"
         "part), with ranges and lists: -1.-1 (the central core), 0-3.-1 (the four\n"
         "cluster ARM cores), 0.0-3, 0-3.0-3 (all sixteen VX cores), 1.-1,2.-1.\n"
         "ARG... go to every ARM program's main as argv[1..].\n"
         "\n"
         "Options:\n"
         "  -b, --board=N          board number on the PCIe bus (default $TK40912_BOARD, else 0)\n"
         "      --lock[=MODE]      hold the board for the job: wait (the default MODE) until\n"
         "                         another job lets it go, or fail at once (default\n"
         "                         $TK40912_LOCK; none: no hold)\n"
         "  -a, --host-mac=MAC     use the Ethernet debug link: the host's MAC address\n"
         "  -z, --board-mac=MAC    the board's MAC address there (default EC-17-66-3A-7C-00)\n"
         "  -i, --no-reset         do not reset the board and do not load its init code\n"
         "  -t, --timeout=MS       time-out of the whole job in milliseconds (0: none)\n"
         "  -q, --quiet            only the cores' output, faults, time-outs and errors\n"
         "  -v, --exit-result      exit with the first non-zero result, in place order\n"
         "      --stdin=PLACE      the core that reads standard input (default the first)\n"
         "      --output-dir=DIR   each core's console into DIR/CLUSTER.CORE.txt instead of\n"
         "                         lines prefixed with [CLUSTER.CORE]\n"
         "      --start-order=ORDER  central-last (default: cluster and VX cores first),\n"
         "                         central-first, or given (as the command line names them)\n"
         "      --report=FILE      write the job's report (JSON) to FILE\n"
         "      --trace=FILE       write the job's timeline (trace-event JSON) to FILE\n"
         "      --help             display this help and exit\n"
         "      --version          output version information and exit\n"
         "\n"
         "Exit status: 0 when every core finished; with -v the first non-zero result\n"
         "(its low 8 bits); 1 for a fault, a time-out or a refused load; 2 on a usage error.\n";
}

// 'text', built by appending: GCC 12 warns of a false overlap in "text" + string.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += text;
  quoted += "'";
  return quoted;
}

// Writes straight into the caller's settings as it goes, so after a usage error they may be partly
// filled and must not be used to run a job.
class Parser {
 public:
  Parser(int argc, char** argv, LaunchSettings& settings, std::ostream& out, std::ostream& err)
      : argc_(argc), argv_(argv), s_(settings), out_(out), err_(err) {}

  ParseOutcome Parse() {
    // Help and version come first so that they work even beside a wrong option or a malformed
    // environment variable.
    for (int i = 1; i < argc_; ++i) {
      const std::string_view arg = argv_[i];
      if (arg == "--help") {
        PrintHelp(out_);
        return ParseOutcome::ExitSuccess;
      }
      if (arg == "--version") {
        out_ << kVersion;
        return ParseOutcome::ExitSuccess;
      }
    }
    // The environment is read before the options, so that an option given on the command line
    // replaces its value.
    if (!EnvironmentDefaults()) return ParseOutcome::ExitUsage;
    for (int i = 1; i < argc_; ++i) {
      const std::string_view arg = argv_[i];
      if (arg == "--") {
        // Everything after "--" is copied as it stands. The flag tells a bare "--" with nothing
        // behind it from a line without one, as the list is empty in both cases.
        s_.arguments_given = true;
        s_.program_arguments.assign(argv_ + i + 1, argv_ + argc_);
        break;
      }
      bool ok = false;
      // Parts are tested before options because a place may begin with a minus sign: "-1.-1=c.abs"
      // would otherwise go to ShortOption and be refused.
      if (IsPart(arg)) {
        ok = Part(arg);
      } else if (arg.size() > 2 && arg.substr(0, 2) == "--") {
        // The index goes by reference: an option whose value stands apart moves it on, so this
        // loop does not read the value as an argument of its own.
        ok = LongOption(arg.substr(2), i);
      } else if (arg.size() >= 2 && arg[0] == '-') {
        ok = ShortOption(arg, i);
      } else {
        ok = Fail(Quoted(arg) + " is neither an option nor PLACES=PROGRAM");
      }
      if (!ok) return ParseOutcome::ExitUsage;
    }
    if (s_.parts.empty()) {
      Fail("no PLACES=PROGRAM given");
      return ParseOutcome::ExitUsage;
    }
    // These wait for the end of the line because --stdin may stand before the part that names its
    // core. ResolveStdin takes the first part without asking, so the test for no parts must come
    // before it.
    if (!CheckCoresOnce() || !ResolveStdin()) return ParseOutcome::ExitUsage;
    return ParseOutcome::Run;
  }

 private:
  // The board and the lock a scheduler or a suite gave the job.
  bool EnvironmentDefaults() {
    // A variable set to nothing counts as not set, and the default stays.
    if (const char* board = std::getenv(platform::kBoardEnv); board != nullptr && *board != '\0') {
      const std::optional<std::uint32_t> number = run::ParseUnsigned(board);
      if (!number) return Fail(std::string(platform::kBoardEnv) + "=" + board + " is no board number");
      s_.board_number = *number;
    }
    if (const char* lock = std::getenv(platform::kLockEnv); lock != nullptr && *lock != '\0') {
      const std::optional<platform::BoardLockMode> mode = platform::ParseBoardLockMode(lock);
      if (!mode) return Fail(std::string(platform::kLockEnv) + "=" + lock + " is none of wait, fail and none");
      s_.lock = *mode;
    }
    return true;
  }

  // Returns false in every case, so that a caller can report and give up in one statement.
  bool Fail(const std::string& reason) {
    err_ << "tk40912launch: " << reason << "\nTry 'tk40912launch --help' for more information.\n";
    return false;
  }

  // "PLACES=PROGRAM": a first character that begins a place.
  static bool IsPart(std::string_view arg) {
    // "0-3.-1=a.abs" passes by its digit and "-1.-1=c.abs" by the digit after the minus. "-b=1"
    // does not, since a letter follows the minus, and "--board=1" is ruled out by its two dashes.
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos || equals == 0 || arg.substr(0, 2) == "--") return false;
    return (arg[0] >= '0' && arg[0] <= '9') || (arg[0] == '-' && arg.size() > 1 && arg[1] >= '0' && arg[1] <= '9');
  }

  bool Part(std::string_view arg) {
    // IsPart has made sure that there is an equals sign. The first one divides the argument, so
    // the program's path may hold others.
    const std::size_t equals = arg.find('=');
    JobPart part;
    part.places = std::string(arg.substr(0, equals));
    part.program = std::string(arg.substr(equals + 1));
    if (part.program.empty()) return Fail("no program after '" + part.places + "='");
    std::string error;
    // ParsePlaces refuses a core named twice within this list; CheckCoresOnce later looks for one
    // shared between parts.
    std::optional<std::vector<CoreAddr>> cores = ParsePlaces(part.places, error);
    if (!cores) return Fail(error);
    part.cores = std::move(*cores);
    s_.parts.push_back(std::move(part));
    return true;
  }

  // A value attached ("--name=V"), or the next argument.
  bool TakeValue(std::string_view name, std::string_view attached, bool has_attached, int& i, std::string& value) {
    // Whether a value was attached is passed separately because an attached value can be empty:
    // "--report=" gives an empty value and does not take the next argument.
    if (has_attached) {
      value = std::string(attached);
      return true;
    }
    // The next argument is taken whatever it looks like: "-t -q" hands "-q" to Valued as the
    // time-out.
    if (i + 1 >= argc_) return Fail("option " + Quoted(name) + " requires an argument");
    value = argv_[++i];
    return true;
  }

  // The body comes without its two dashes and is split at its first equals sign, so a value may
  // hold more of them.
  bool LongOption(std::string_view body, int& i) {
    const std::size_t equals = body.find('=');
    const std::string name(body.substr(0, equals));
    const bool attached = equals != std::string_view::npos;
    const std::string_view rest = attached ? body.substr(equals + 1) : std::string_view();
    // Switches take no value.
    if (name == "lock") {
      // The mode is optional, so it counts only when attached. In "--lock fail" the lock becomes
      // Wait, and "fail" is then refused by the main loop as neither an option nor a part.
      if (!attached) {
        s_.lock = platform::BoardLockMode::Wait;
        return true;
      }
      const std::optional<platform::BoardLockMode> mode = platform::ParseBoardLockMode(rest);
      if (!mode) return Fail("invalid lock mode " + Quoted(rest) + " (wait, fail or none)");
      s_.lock = *mode;
      return true;
    }
    static constexpr const char* kSwitches[] = {"no-reset", "quiet", "exit-result"};
    for (const char* known : kSwitches) {
      // Names must match in full; a shortened "--time=5" is refused as unrecognized.
      if (name == known) {
        if (attached) return Fail("option '--" + name + "' doesn't allow an argument");
        return Switch(name);
      }
    }
    // A name added here needs a branch in Valued too, which returns true without storing anything
    // for a name it does not know.
    static constexpr const char* kValued[] = {"board", "host-mac", "board-mac", "timeout", "stdin", "output-dir",
                                              "start-order", "report", "trace"};
    for (const char* known : kValued) {
      if (name == known) {
        std::string value;
        if (!TakeValue("--" + name, rest, attached, i, value)) return false;
        return Valued(name, value);
      }
    }
    return Fail("unrecognized option '--" + name + "'");
  }

  // Turns a letter into the long option's name, so both spellings share the same checks. Switches
  // cannot be joined: "-iq" is refused as invalid, not read as "-i -q".
  bool ShortOption(std::string_view arg, int& i) {
    const char letter = arg[1];
    switch (letter) {
      case 'i': return arg.size() == 2 ? Switch("no-reset") : Fail("invalid option " + Quoted(arg));
      case 'q': return arg.size() == 2 ? Switch("quiet") : Fail("invalid option " + Quoted(arg));
      case 'v': return arg.size() == 2 ? Switch("exit-result") : Fail("invalid option " + Quoted(arg));
      case 'b':
      case 'a':
      case 'z':
      case 't': {
        std::string value;
        // The value may follow the letter at once, "-t500", or be the next argument, "-t 500".
        if (!TakeValue(std::string("-") + letter, arg.substr(2), arg.size() > 2, i, value)) return false;
        static constexpr const char* kNames[] = {"board", "host-mac", "board-mac", "timeout"};
        const char* name = letter == 'b' ? kNames[0] : letter == 'a' ? kNames[1] : letter == 'z' ? kNames[2] : kNames[3];
        return Valued(name, value);
      }
      default: return Fail("invalid option " + Quoted(arg));
    }
  }

  // Callers pass only the three names tested here, so there is no error to report.
  bool Switch(const std::string& name) {
    if (name == "no-reset") s_.init_board = false;
    if (name == "quiet") s_.quiet = true;
    if (name == "exit-result") s_.return_result = true;
    return true;
  }

  // Checks and stores the value of an option in either spelling. When an option is repeated, the
  // last value stays.
  bool Valued(const std::string& name, const std::string& value) {
    if (name == "board") {
      const std::optional<std::uint32_t> number = run::ParseUnsigned(value.c_str());
      if (!number) return Fail("invalid board number '" + value + "'");
      s_.board_number = *number;
    } else if (name == "host-mac" || name == "board-mac") {
      if (!run::ParseMacAddress(value.c_str(), name == "host-mac" ? s_.host_mac : s_.board_mac)) {
        return Fail("invalid MAC address '" + value + "' (six hexadecimal bytes, as 1A-2B-3C-4D-5E-6F)");
      }
      // Only the host's address chooses the Ethernet link; the board's address alone changes
      // nothing about the connection.
      if (name == "host-mac") s_.use_edcl = true;
    } else if (name == "timeout") {
      const std::optional<std::uint32_t> ms = run::ParseUnsigned(value.c_str());
      // Zero is accepted and means no time-out.
      if (!ms || *ms > kMaxTimeoutMs) return Fail("invalid time-out '" + value + "' (0..1000000000 milliseconds)");
      s_.timeout_ms = *ms;
    } else if (name == "stdin") {
      std::string error;
      const std::optional<std::vector<CoreAddr>> cores = ParsePlaces(value, error);
      if (!cores) return Fail("--stdin: " + error);
      // The value follows the grammar of places, so "0.0-3" is valid there but gives four cores
      // and is refused here.
      if (cores->size() != 1) return Fail("--stdin names one core, not '" + value + "'");
      s_.stdin_core = cores->front();
    } else if (name == "output-dir") {
      if (value.empty()) return Fail("--output-dir needs a directory");
      s_.output_dir = value;
    } else if (name == "start-order") {
      if (value == "central-last") {
        s_.start_order = StartOrder::CentralLast;
      } else if (value == "central-first") {
        s_.start_order = StartOrder::CentralFirst;
      } else if (value == "given") {
        s_.start_order = StartOrder::AsGiven;
      } else {
        return Fail("invalid start order '" + value + "' (central-last, central-first or given)");
      }
    } else if (name == "report") {
      s_.report_file = value;
    } else if (name == "trace") {
      s_.trace_file = value;
    }
    return true;
  }

  // A core belongs to one part only.
  bool CheckCoresOnce() {
    // Compares the cores of each pair of parts: with "0.0-3=a.abs 0.2=b.abs", 0.2 is found in both
    // and the error quotes the two lists as written. A board has few cores, so comparing them all
    // costs little.
    for (std::size_t a = 0; a < s_.parts.size(); ++a) {
      for (std::size_t b = a + 1; b < s_.parts.size(); ++b) {
        for (const CoreAddr& first : s_.parts[a].cores) {
          for (const CoreAddr& second : s_.parts[b].cores) {
            if (first.cluster == second.cluster && first.core == second.core) {
              std::string reason = "core ";
              reason += PlaceText(first);
              reason += " is named twice (" + Quoted(s_.parts[a].places) + " and " + Quoted(s_.parts[b].places) + ")";
              return Fail(reason);
            }
          }
        }
      }
    }
    return true;
  }

  // After success stdin_core holds a core that runs a program of the job.
  bool ResolveStdin() {
    if (!s_.stdin_core) {
      // A part holds at least one core, as ParsePlaces returns no empty list. With "1.0-3=a.abs
      // -1.-1=b.abs" the reader is 1.0, by the order of the command line and not of the places.
      s_.stdin_core = s_.parts.front().cores.front();
      return true;
    }
    for (const JobPart& part : s_.parts) {
      for (const CoreAddr& core : part.cores) {
        if (core.cluster == s_.stdin_core->cluster && core.core == s_.stdin_core->core) return true;
      }
    }
    std::string reason = "--stdin=";
    reason += PlaceText(*s_.stdin_core);
    return Fail(reason + " names a core that runs no program of the job");
  }

  const int argc_;
  char** const argv_;
  // References to the caller's objects: a Parser must not outlive the call that made it.
  LaunchSettings& s_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

// Parts are appended to what the settings already hold, so pass a fresh LaunchSettings for each
// command line.
ParseOutcome ParseLaunchCommandLine(int argc, char** argv, LaunchSettings& settings, std::ostream& out,
                                    std::ostream& err) {
  return Parser(argc, argv, settings, out, err).Parse();
}

}  // namespace tk::launch
