/*
 * Turns the command line into a HostOptions, or into one message for a usage error.
 * ParseHostOptions walks the arguments once: three name lists decide whether an option takes a
 * value and where that value comes from, then a chain of comparisons stores it, with numbers going
 * through Number and its range check. Rules that tie several options together are tested after the
 * walk, so the options before the command may come in any order. Fields are written as they are
 * read, so after a false return the HostOptions may be partly filled and only the message counts.
 */
#include "host_options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace tk::sim::host {
namespace {

// Decimal, or hexadecimal with 0x.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  int base = 10;
  // The prefix counts only with something after it: "0x10" is cut to "10" and gives 16, while a
  // bare "0x" stays decimal and fails below because the parse stops at the x. A leading zero alone
  // does not mean octal, so "010" is 10.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  std::uint64_t parsed = 0;
  // from_chars skips no blanks, takes no plus sign and, for an unsigned type, no minus sign. It
  // stops quietly at the first character that is no digit, so the end has to be compared with the
  // end of the text: "12a" parses as 12 but is refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
  if (ec != std::errc() || end != text.data() + text.size() || parsed > max) return false;
  value = parsed;
  return true;
}

// The cast keeps the value as long as max fits T, which is up to each call: 65535 goes with the
// 16-bit gdbPort and 0x7FFFFFFF with the int readyFd. On failure out keeps what it held.
template <typename T>
bool Number(std::string_view text, std::uint64_t max, T& out) {
  std::uint64_t value = 0;
  if (!ParseNumber(text, max, value)) return false;
  out = static_cast<T>(value);
  return true;
}

}  // namespace

// Ranges and defaults are plain text here, so a change needs both places: 1..100 for --boards is
// also tested in ParseHostOptions, and 10000 for --request-timeout is also the initial value in
// HostOptions.
const char* HostUsage() {
  return "Usage: tk40912sim [OPTION(S)] -- COMMAND [ARGS...]\n"
         "       tk40912sim [OPTION(S)] --serve [--ready-fd=N] [--ready-file=PATH]\n"
         "\n"
         "Plays a machine with the tk40912pci driver loaded and simulated TK409.12\n"
         "boards plugged in, and serves their devices and the device registry in a\n"
         "device directory.\n"
         "\n"
         "With a COMMAND: starts fresh boards in a fresh private device directory, runs\n"
         "the command with TK40912_DEVICE_DIR pointing there, and exits with the\n"
         "command's exit code (128+N when a signal N ended it).\n"
         "With --serve: serves in the device directory of --device-dir, else of the\n"
         "environment (TK40912_DEVICE_DIR, $XDG_RUNTIME_DIR/tk40912, /run/user/UID/tk40912,\n"
         "$HOME/.tk40912),\n"
         "until SIGTERM or SIGINT.\n"
         "\n"
         "Options:\n"
         "  --boards=N              boards to plug in (1..100, default 1)\n"
         "  --firmware=MAJOR.MINOR  firmware version the boards publish (default 1.4)\n"
         "  --serial=N              serial number (default 0x12345)\n"
         "  --ready-delay=MS        reset to ready word, in milliseconds (default 20)\n"
         "  --device-dir=PATH       device directory to serve in\n"
         "  --ready-fd=N            --serve: write \"ready\\n\" to descriptor N, then close it\n"
         "  --ready-file=PATH       --serve: create PATH once the devices are published\n"
         "  --request-timeout=MS    bound of one request: the driver's work, the client's\n"
         "                          payload and its taking the reply (default 10000)\n"
         "  --max-connections=N     client connections open at once (default 256)\n"
         "  --transfer-budget=MIB   memory for transfers in flight, at least 512 (default 1024)\n"
         "  --edcl-interface=NAME   answer board 0's debug link (EDCL) on network interface NAME\n"
         "  --edcl-mac=XX-XX-XX-XX-XX-XX  the board's MAC address there (default 02-00-0A-1B-2C-3D)\n"
         "  --gdb[=unix]            serve gdb's remote protocol for board 0 on the socket\n"
         "                          tk40912gdb00 in the device directory, as private as the\n"
         "                          directory (gdb: target extended-remote DIRECTORY/tk40912gdb00)\n"
         "  --gdb=[ADDRESS:]PORT    serve it on TCP PORT of ADDRESS instead (default the\n"
         "                          loopback address 127.0.0.1; PORT 0: any free one): any\n"
         "                          local user can connect there and drive the board\n"
         "  --gdb-wait              --gdb: every program start waits at its entry for gdb\n"
         "  --no-null-guard         let ARM programs read and write their first 256 bytes\n"
         "                          (by default such an access, a NULL pointer's, stops the\n"
         "                          program once its main runs)\n"
         "Fault switches:\n"
         "  --engine-error-on-piece=N  the DMA engine fails its N-th piece (from 1)\n"
         "  --no-interrupt-ack         the board never acknowledges an interrupt\n"
         "  --ready-never              the ready word is never set\n"
         "  --scatter-pages=N          DMA runs break every N pages\n"
         "  --map-registers=N          map registers the DMA adapter grants\n"
         "  --die-after=N              exit without a reply in the middle of device request N+1\n"
         "  --edcl-drop=N              every N-th EDCL request is lost: no reply, nothing done\n"
         "  --edcl-refuse=N            every N-th EDCL request is refused (negative acknowledgement)\n"
         "  --edcl-delay-ms=N          each EDCL reply leaves N milliseconds after its request\n"
         "  --report                   at exit, print each board's resets and restarts on stderr\n"
         "Recording:\n"
         "  --trace=FILE               write the run's timeline (trace-event JSON) to FILE; a\n"
         "                             COMMAND's loader adds its own events to the same file\n"
         "  --profile=FILE             sample the pc of every running core into FILE\n"
         "  --profile-rate=HZ          samples per second of host time (default 1000)\n"
         "  --help                     display this help and exit\n"
         "  --version                  output version information and exit\n"
         "\n"
         "Numbers are decimal or 0x-hexadecimal. TK40912_DEVICE_GROUP=GROUP shares the\n"
         "device directory and its sockets with that group; else they are private.\n"
         "Every option that takes a value is written --OPTION=VALUE or --OPTION VALUE.\n"
         "Exit status: the command's; 1 when the boards cannot be served; 2 on a usage error.\n";
}

// An option that is not given leaves its field alone, so the defaults are those the caller's
// HostOptions was constructed with. When an option such as --serial is repeated, the last one
// holds.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error) {
  // Switches take no value; every other option takes one, written
  // "--name=VALUE" or "--name VALUE".
  static constexpr std::string_view kSwitches[] = {"--help", "--version", "--report", "--serve",
                                                   "--no-interrupt-ack", "--ready-never", "--gdb-wait",
                                                   "--no-null-guard"};
  // A new option needs an entry in one of these lists and a branch in the chain below. Without the
  // entry it is unrecognized; without the branch its value is accepted and dropped silently, since
  // ok starts out true.
  static constexpr std::string_view kValued[] = {
      "--boards",         "--firmware",   "--serial",        "--ready-delay",    "--request-timeout",
      "--device-dir",     "--ready-fd",   "--ready-file",    "--engine-error-on-piece",
      "--scatter-pages",  "--map-registers", "--edcl-interface", "--edcl-mac", "--edcl-drop",
      "--edcl-refuse",    "--edcl-delay-ms", "--die-after", "--max-connections", "--transfer-budget",
      "--trace",          "--profile",    "--profile-rate"};
  // Options whose value is optional: "--name=VALUE", "--name VALUE" when the
  // next argument is no option, or "--name" alone.
  static constexpr std::string_view kOptionalValue[] = {"--gdb"};
  // The generic parameter lets one lambda search arrays of different lengths. Names must match in
  // full: an abbreviation such as --board is unrecognized.
  const auto listed = [](const auto& names, std::string_view name) {
    for (const std::string_view known : names) {
      if (known == name) return true;
    }
    return false;
  };

  // The MAC address has a default, so its value cannot tell whether the option was given; the
  // check after the loop needs to know.
  bool edclMacGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // What follows belongs to the command, even words that look like options, so the walk ends
    // here. With nothing after "--" the command stays empty and counts as not given.
    if (arg == "--") {
      for (int j = i + 1; j < argc; ++j) options.command.emplace_back(argv[j]);
      break;
    }
    // Only the first equals sign splits, so a value may contain more of them: "--trace=a=b" gives
    // the value "a=b". Without one, find returns npos and substr(0, npos) is the whole argument.
    const auto equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    // This tells "--trace=" from "--trace": the first has an empty value, which is refused later,
    // and the second takes the next argument.
    const bool hasValue = equals != std::string_view::npos;
    std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view();
    if (listed(kSwitches, name)) {
      if (hasValue) {
        error = "tk40912sim: option '" + std::string(name) + "' doesn't allow an argument";
        return false;
      }
    } else if (listed(kOptionalValue, name)) {
      // No positional argument comes before "--": a next word that is no
      // option can only be this one's value.
      if (!hasValue && i + 1 < argc && argv[i + 1][0] != '-') value = argv[++i];
    } else if (listed(kValued, name)) {
      if (!hasValue) {
        if (i + 1 >= argc) {
          error = "tk40912sim: option '" + std::string(name) + "' requires an argument";
          return false;
        }
        // Moving i keeps the loop from reading the value as an option. The next argument is taken
        // as it stands, even with a leading dash: "--trace --serve" names a file "--serve" and
        // does not switch serving on.
        value = argv[++i];
      }
    } else {
      error = "tk40912sim: unrecognized option '" + std::string(arg) + "'";
      return false;
    }

    // Switches leave this true. A branch that takes a value sets it to false for a bad one, and
    // the single test at the end of the loop body makes the message.
    bool ok = true;
    if (name == "--help") {
      options.help = true;
    } else if (name == "--version") {
      options.version = true;
    } else if (name == "--report") {
      options.report = true;
    } else if (name == "--serve") {
      options.serve = true;
    } else if (name == "--no-interrupt-ack") {
      options.interruptNeverAcknowledged = true;
    } else if (name == "--gdb-wait") {
      options.gdbWait = true;
    } else if (name == "--no-null-guard") {
      options.nullGuard = false;
    } else if (name == "--gdb") {
      // Nothing or "unix": the socket; PORT or ADDRESS:PORT: TCP.
      if ((value.empty() && !hasValue) || value == "unix") {
        options.gdb = HostOptions::GdbListen::Unix;
      } else {
        // The last colon splits, so the address may contain colons: "::1:9000" gives "::1" and
        // 9000. "9000" alone leaves gdbAddress as it was, and ":9000" gives an empty address,
        // which is refused below.
        const auto colon = value.rfind(':');
        std::string_view port = value;
        if (colon != std::string_view::npos) {
          options.gdbAddress = std::string(value.substr(0, colon));
          port = value.substr(colon + 1);
        }
        options.gdb = HostOptions::GdbListen::Tcp;
        ok = Number(port, 65535, options.gdbPort) && !options.gdbAddress.empty();
      }
    } else if (name == "--ready-never") {
      options.firmware.readyNeverSet = true;
    } else if (name == "--boards") {
      // Number has to come first, as the lower bound is tested on the stored field: "--boards=0"
      // stores 0 and is then refused.
      ok = Number(value, 100, options.boards) && options.boards >= 1;
    } else if (name == "--firmware") {
      // Both halves are whole numbers, so "1.10" is minor 10 and not 1. The first dot splits:
      // "1.4.2" leaves "4.2" for the minor number, which Number refuses.
      const auto dot = value.find('.');
      ok = dot != std::string_view::npos && Number(value.substr(0, dot), 0xFFFFFFFF, options.firmware.versionMajor) &&
           Number(value.substr(dot + 1), 0xFFFFFFFF, options.firmware.versionMinor);
    } else if (name == "--serial") {
      ok = Number(value, 0xFFFFFFFF, options.firmware.serialNumber);
    } else if (name == "--ready-delay") {
      std::uint64_t ms = 0;
      // The upper bound is one hour in milliseconds. A refused number leaves ms at 0, so the line
      // below has a defined value to store. Zero itself is valid here, unlike for
      // --request-timeout.
      ok = Number(value, 3600000, ms);
      options.firmware.readyDelay = std::chrono::milliseconds(ms);
    } else if (name == "--request-timeout") {
      std::uint64_t ms = 0;
      ok = Number(value, 3600000, ms) && ms > 0;
      options.requestTimeout = std::chrono::milliseconds(ms);
    } else if (name == "--max-connections") {
      std::uint64_t count = 0;
      ok = Number(value, 65536, count) && count > 0;
      options.maxConnections = static_cast<unsigned>(count);
    } else if (name == "--transfer-budget") {
      // Both bounds are in MiB: 1u << 20 of them are 1 TiB.
      ok = Number(value, 1u << 20, options.transferBudgetMiB) && options.transferBudgetMiB >= 512;
    } else if (name == "--device-dir") {
      options.deviceDirectory = std::string(value);
      ok = !value.empty();
    } else if (name == "--ready-fd") {
      // The bound is the largest int, so a parsed descriptor is never negative and -1 keeps
      // meaning that none was given.
      ok = Number(value, 0x7FFFFFFF, options.readyFd);
    } else if (name == "--ready-file") {
      options.readyFile = std::string(value);
      ok = !value.empty();
    } else if (name == "--engine-error-on-piece") {
      ok = Number(value, 0xFFFFFFFF, options.engineErrorOnPiece);
    } else if (name == "--scatter-pages") {
      ok = Number(value, 0xFFFFFFFF, options.scatterRunPages);
    } else if (name == "--map-registers") {
      ok = Number(value, 0xFFFFFFFF, options.mapRegisterLimit) && options.mapRegisterLimit > 0;
    } else if (name == "--edcl-interface") {
      options.edclInterface = std::string(value);
      // Linux counts the terminating zero in its 16 bytes, which leaves 15 characters for the
      // name.
      ok = !value.empty() && value.size() < 16;  // the system's limit for interface names
    } else if (name == "--edcl-mac") {
      const auto mac = edcl::ParseMac(value);
      ok = mac.has_value();
      // Without a parsed address there is nothing to dereference, so the default stays until the
      // error return below.
      if (ok) options.edclMac = *mac;
      edclMacGiven = true;
    } else if (name == "--edcl-drop") {
      ok = Number(value, 0xFFFFFFFF, options.edclFaults.dropEvery);
    } else if (name == "--edcl-refuse") {
      ok = Number(value, 0xFFFFFFFF, options.edclFaults.refuseEvery);
    } else if (name == "--edcl-delay-ms") {
      std::uint64_t ms = 0;
      ok = Number(value, 3600000, ms);
      options.edclFaults.replyDelay = std::chrono::milliseconds(ms);
    } else if (name == "--die-after") {
      // With this bound the range test refuses nothing; a number too large for 64 bits is still
      // caught, by the error code of from_chars.
      ok = Number(value, UINT64_MAX, options.dieAfterRequests);
    } else if (name == "--trace") {
      options.traceFile = std::string(value);
      ok = !value.empty();
    } else if (name == "--profile") {
      options.profileFile = std::string(value);
      ok = !value.empty();
    } else if (name == "--profile-rate") {
      ok = Number(value, 100000, options.profileRate) && options.profileRate > 0;
    }
    if (!ok) {
      error = "tk40912sim: invalid value '" + std::string(value) + "' for " + std::string(name);
      return false;
    }
  }
  // "tk40912sim --help" has neither a command nor --serve and would fail the next test. A bad
  // option anywhere before "--" is still reported first, as the loop has read them all by now.
  if (options.help || options.version) return true;
  // Exactly one of --serve and a command must be given. The two sides are equal when both are
  // there (true == true) or neither is (false == false), and serve then tells which message fits.
  if (options.serve == !options.command.empty()) {
    error = options.serve ? "tk40912sim: --serve takes no command"
                          : "tk40912sim: no command given after -- (see --help)";
    return false;
  }
  // A drop, refuse or delay value of 0 counts as not given, so "--edcl-drop=0" alone passes
  // without an interface, while --edcl-mac asks for one whatever its value.
  const bool edclSwitches = options.edclFaults.dropEvery != 0 || options.edclFaults.refuseEvery != 0 ||
                            options.edclFaults.replyDelay.count() != 0 || edclMacGiven;
  if (options.edclInterface.empty() && edclSwitches) {
    error = "tk40912sim: --edcl-mac and the --edcl-* fault switches need --edcl-interface";
    return false;
  }
  if (options.gdbWait && options.gdb == HostOptions::GdbListen::None) {
    error = "tk40912sim: --gdb-wait needs --gdb";
    return false;
  }
  // Descriptor 0 is valid, hence >= 0. RunBoardHost signals readiness only on its serving path, so
  // with a command whoever waits for the signal would never get it.
  if (!options.serve && (options.readyFd >= 0 || !options.readyFile.empty())) {
    error = "tk40912sim: --ready-fd and --ready-file need --serve";
    return false;
  }
  return true;
}

}  // namespace tk::sim::host
