/*
 * Walks the argument vector once, storing each value in the caller's RunSettings as it is read,
 * then checks the options against each other. Parse sends each argument to ProgramFile,
 * ShortOption or LongOption; a handler that refuses it prints its message through Fail and returns
 * false, which ends the parse at the first error. Rules that span several options wait for
 * FinalChecks, because options may come in any order. FinalChecks also derives settings, such as a
 * transfer address from a section name.
 */
#include "option_parser.h"

#include <cstring>
#include <string>

#include "console_text.h"
#include "mac_address.h"
#include "number_rules.h"
#include "section_lookup.h"

namespace tk::run {
namespace {

// The "given" bits of the receive and send groups.
constexpr unsigned kGivenAddress = 1;
// Size neither excludes nor needs another option; its bit serves to refuse a repeat and to demand
// a file name.
constexpr unsigned kGivenSize = 2;
constexpr unsigned kGivenSection = 4;
constexpr unsigned kGivenDisplacement = 8;

// One of the two binary transfer groups (--recv_* or --send_*).
struct TransferGroup {
  const char* name;           // "recv" or "send"
  const char* redefinition;   // message for a repeated file name
  const char* no_file_name;   // message for a missing or empty file name
  const char* incompatible;   // message for address together with section
  const char* needs_section;  // message for displacement without section
  // The references are bound to fields of RunSettings, so a value stored through the group is at
  // once in the settings, which must outlive the group.
  const char*& file_name;
  uint32_t& address;
  uint32_t& size;
  const char*& section;
  uint32_t& displacement;
  // Holds the kGiven bits seen so far. The file name has no bit: a pointer that is no longer null
  // marks it as given.
  unsigned given = 0;
};

// Serves a single command line. Transfer file and section names are stored as pointers into argv,
// not copied, so the argument strings must live as long as the settings.
class Parser {
 public:
  // The two groups differ only in their wording and in the fields they are bound to, which lets
  // LongOption and GroupChecks treat both alike.
  Parser(int argc, char** argv, RunSettings& settings, std::ostream& out)
      : argc_(argc),
        argv_(argv),
        s_(settings),
        out_(out),
        recv_{"recv",
              "ERROR: Redefinition receive file name!\n",
              "ERROR: No receive file name specified!\n",
              "ERROR: Options 'recv_addr' and 'recv_sect' are incompatible!\n",
              "ERROR: With option 'recv_disp' required option 'recv_sect'!\n",
              settings.recv_file_name,
              settings.recv_addr,
              settings.recv_size,
              settings.recv_sect,
              settings.recv_disp},
        send_{"send",
              "ERROR: Redefinition send file name!\n",
              "ERROR: No send file name specified!\n",
              "ERROR: Options 'send_addr' and 'send_sect' are incompatible!\n",
              "ERROR: With option 'send_disp' required option 'send_sect'!\n",
              settings.send_file_name,
              settings.send_addr,
              settings.send_size,
              settings.send_sect,
              settings.send_disp} {}

  ParseOutcome Parse() {
    if (argc_ <= 1) {
      PrintUsage(s_, out_);
      return ParseOutcome::ExitSuccess;
    }
    for (int i = 1; i < argc_; ++i) {
      const char* arg = argv_[i];
      // "--" ends the options: what follows is the program's own arguments.
      if (std::strcmp(arg, "--") == 0) {
        // Set even when nothing follows "--", so an empty list after "--" can be told from no "--"
        // at all. With `x.abs -- a b`, i is 2 and the list becomes a, b.
        s_.arguments_given = true;
        s_.program_arguments.assign(argv_ + i + 1, argv_ + argc_);
        break;
      }
      bool ok;
      if (arg[0] != '-') {
        ok = ProgramFile(arg);
      } else if (arg[1] == '-') {
        ok = LongOption(arg + 2);
      } else {
        // Takes the index, not the text, because the check for repeats looks back over the earlier
        // arguments.
        ok = ShortOption(i);
      }
      if (!ok) return ParseOutcome::ExitFailure;
    }
    return FinalChecks() ? ParseOutcome::Run : ParseOutcome::ExitFailure;
  }

 private:
  bool Fail(const std::string& message) {
    out_ << message;
    return false;
  }

  bool Invalid(const char* text) { return Fail(std::string("ERROR: Invalid option '") + text + "'!\n"); }

  bool ProgramFile(const char* arg) {
    if (s_.program_file != nullptr) return Fail("ERROR: Redefinition FILE.abs!\n");
    s_.program_file = arg;
    return true;
  }

  // The value is attached to its letter: -b2 selects board 2, while in "-b 2" the value is empty
  // and refused.
  bool ShortOption(int index) {
    const char* arg = argv_[index];
    const char letter = arg[1];
    // Repeats are found by rescanning argv, so -m10 -m20 fails at the second. Long options have
    // '-' in the compared place and cannot match a letter.
    for (int j = 1; j < index; ++j) {
      if (argv_[j][0] == '-' && argv_[j][1] == letter) {
        return Fail(std::string("ERROR: Dublicate option '") + letter + "'!\n");
      }
    }
    const char* value = arg + 2;
    switch (letter) {
      case 's': return Flag(arg, s_.dump_before, true);
      case 'e': return Flag(arg, s_.dump_after, true);
      // -i and -r store false: they switch a step off, where the other flags switch something on.
      case 'i': return Flag(arg, s_.init_board, false);
      case 'r': return Flag(arg, s_.run_program, false);
      case 'v': return Flag(arg, s_.return_result, true);
      case 'q': return Flag(arg, s_.quiet, true);
      case 'm': return Store(arg, ParseHex(value), s_.dump_addr);
      case 'l': return Store(arg, ParseHex(value), s_.dump_words);
      case 'b': b_seen_ = true; return Store(arg, ParseUnsigned(value), s_.board_number);
      // Cluster and core are read as signed numbers because negative ones have a meaning: -n-1 is
      // the cluster's ARM core.
      case 'c': return Store(arg, ParseSigned(value), s_.core.cluster);
      case 'n': return Store(arg, ParseSigned(value), s_.core.core);
      case 'd': {
        if (!Store(arg, ParseUnsigned(value), s_.dump_word_bits)) return false;
        if (!IsDumpWidth(s_.dump_word_bits)) return Fail("ERROR: Invalid length of dump words!\n");
        return true;
      }
      case 't': {
        if (!Store(arg, ParseUnsigned(value), s_.timeout_ms)) return false;
        // The maximum itself is still accepted.
        if (s_.timeout_ms > kMaxTimeoutMs) return Fail("ERROR: Invalid timeout value!\n");
        return true;
      }
      case 'a': a_seen_ = true; return Mac(value, s_.host_mac);
      case 'z': z_seen_ = true; return Mac(value, s_.board_mac);
      default: return Invalid(arg + 1);
    }
  }

  // A flag takes no value, so flags cannot be joined: -se is refused, not read as -s and -e.
  bool Flag(const char* arg, bool& field, bool value) {
    if (arg[2] != '\0') return Invalid(arg + 1);
    field = value;
    return true;
  }

  // T is deduced from both the parsed value and the field, so a signed result for an unsigned
  // field does not compile. A refused value leaves the field as it was.
  template <typename T>
  bool Store(const char* arg, std::optional<T> value, T& field) {
    if (!value) return Invalid(arg + 1);
    field = *value;
    return true;
  }

  // 1, 2, 4, ..., 64: halve while above 2; an odd value above 2 is refused.
  static bool IsDumpWidth(uint32_t bits) {
    if (bits == 0 || bits > 64) return false;
    // 64 is halved down to 2 and passes; 12 goes to 6, then 3, and is refused.
    while (bits > 2) {
      if (bits % 2 != 0) return false;
      bits /= 2;
    }
    return true;
  }

  bool Mac(const char* value, uint8_t (&mac)[6]) {
    if (!ParseMacAddress(value, mac)) return Fail(std::string("ERROR: Invalid MAC address '") + value + "'!\n");
    return true;
  }

  // Gives the text behind the prefix, or null when it does not match. The prefixes used end in
  // '=', so "recv_addr=" yields an empty value, not null, while "recv_addr" matches nothing and
  // ends as an invalid option.
  static const char* AfterPrefix(const char* text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return std::strncmp(text, prefix, length) == 0 ? text + length : nullptr;
  }

  bool LongOption(const char* text) {
    for (TransferGroup* group : {&recv_, &send_}) {
      const std::string name = group->name;
      if (const char* value = AfterPrefix(text, (name + "_file_name=").c_str())) {
        if (group->file_name != nullptr) return Fail(group->redefinition);
        if (*value == '\0') return Fail(group->no_file_name);
        group->file_name = value;
        return true;
      }
      if (const char* value = AfterPrefix(text, (name + "_addr=").c_str())) {
        return GroupNumber(text, *group, name + "_addr", kGivenAddress, value, group->address);
      }
      if (const char* value = AfterPrefix(text, (name + "_size=").c_str())) {
        return GroupNumber(text, *group, name + "_size", kGivenSize, value, group->size);
      }
      if (const char* value = AfterPrefix(text, (name + "_sect=").c_str())) {
        if (!Given(*group, name + "_sect", kGivenSection)) return false;
        group->section = value;  // an empty name is accepted; its lookup fails later
        return true;
      }
      if (const char* value = AfterPrefix(text, (name + "_disp=").c_str())) {
        return GroupNumber(text, *group, name + "_disp", kGivenDisplacement, value, group->displacement);
      }
    }
    if (std::strcmp(text, "lock") == 0) {
      // The bare form means the same as waiting. A repeated lock option is not refused; the last
      // one counts.
      s_.lock = platform::BoardLockMode::Wait;
      return true;
    }
    if (const char* value = AfterPrefix(text, "lock=")) {
      const std::optional<platform::BoardLockMode> mode = platform::ParseBoardLockMode(value);
      if (!mode) return Fail(std::string("ERROR: Invalid lock mode '") + value + "' (wait, fail or none)!\n");
      s_.lock = *mode;
      return true;
    }
    if (const char* value = AfterPrefix(text, "report=")) {
      if (s_.report_file != nullptr) return Fail("ERROR: Redefinition report file name!\n");
      if (*value == '\0') return Fail("ERROR: No report file name specified!\n");
      s_.report_file = value;
      return true;
    }
    if (const char* value = AfterPrefix(text, "trace=")) {
      if (s_.trace_file != nullptr) return Fail("ERROR: Redefinition trace file name!\n");
      if (*value == '\0') return Fail("ERROR: No trace file name specified!\n");
      s_.trace_file = value;
      return true;
    }
    if (const char* value = AfterPrefix(text, "sync=")) {
      // The flag marks the option as given, since no sync value, 0 included, could stand for
      // "none".
      if (s_.sync_requested) return Fail("ERROR: Dublicate option 'sync'!\n");
      auto number = ParseSyncValue(value);
      if (!number) return Invalid(text);
      s_.sync_value = *number;
      s_.sync_requested = true;
      return true;
    }
    return Invalid(text);
  }

  bool Given(TransferGroup& group, const std::string& option, unsigned bit) {
    if (group.given & bit) return Fail("ERROR: Dublicate option '" + option + "'!\n");
    group.given |= bit;
    return true;
  }

  // These numbers are hexadecimal with or without a prefix: --recv_size=10 is 16. The repeat check
  // comes first, so a second option is reported as a repeat even if its value is bad as well.
  bool GroupNumber(const char* text, TransferGroup& group, const std::string& option, unsigned bit,
                   const char* value, uint32_t& field) {
    if (!Given(group, option, bit)) return false;
    auto number = ParseHex(value);
    if (!number) return Invalid(text);
    field = *number;
    return true;
  }

  bool GroupChecks(TransferGroup& group) {
    if (group.given != 0 && group.file_name == nullptr) return Fail(group.no_file_name);
    // With both given, the address computed from the section below would silently replace the
    // typed one.
    if ((group.given & kGivenAddress) && (group.given & kGivenSection)) return Fail(group.incompatible);
    if ((group.given & kGivenDisplacement) && !(group.given & kGivenSection)) return Fail(group.needs_section);
    if (group.given & kGivenSection) {
      uint32_t section_address = 0;
      if (LookupSectionAddress(s_.program_file, group.section, section_address) != 0) {
        return Fail(std::string("ERROR: Failed get address of section '") + group.section + "'!\n");
      }
      // A section at 0x2000 with displacement 0x10 gives 0x2010. From here on the transfer needs
      // only `address`, whichever way it was specified.
      group.address = section_address + group.displacement;
    }
    return true;
  }

  bool FinalChecks() {
    if (z_seen_ && !a_seen_) return Fail("ERROR: With '-z' option, '-a' option must be present!\n");
    if (a_seen_ && b_seen_) return Fail("ERROR: '-a' option is incompatible with '-b' option!\n");
    if (a_seen_) s_.use_edcl = true;
    // Must come before GroupChecks, which hands the program file to the section lookup.
    if (s_.program_file == nullptr) return Fail("ERROR: No input FILE.abs!\n");
    if (s_.return_result && !s_.run_program) {
      return Fail("ERROR: Return VX return value is not possible without normal run the program!\n");
    }
    // Checked only when a dump is requested. Address 0x10 with 6 words passes; 5 words or address
    // 0x11 is refused.
    if ((s_.dump_before || s_.dump_after) && s_.dump_word_bits == 64 &&
        (s_.dump_addr % 2 != 0 || s_.dump_words % 2 != 0)) {
      return Fail("ERROR: With 64-words dump begin address and dump size must be multiple of 2!\n");
    }
    // The send group is not looked at once the receive group has failed, so a single message is
    // printed.
    return GroupChecks(recv_) && GroupChecks(send_);
  }

  int argc_;
  char** argv_;
  RunSettings& s_;
  std::ostream& out_;
  TransferGroup recv_;
  TransferGroup send_;
  // The seen marks record that an option was given, which its stored value cannot tell, for the
  // rules between -a, -b and -z.
  bool a_seen_ = false;
  bool b_seen_ = false;
  bool z_seen_ = false;
};

}  // namespace

// After ExitFailure `settings` keeps what was stored before the error, so it is fit for use only
// after Run.
ParseOutcome ParseCommandLine(int argc, char** argv, RunSettings& settings, std::ostream& out) {
  return Parser(argc, argv, settings, out).Parse();
}

}  // namespace tk::run
