// tk40912as's command line: options, the source file in, the program file
// and the listing out.
#include "as/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "as/assembler.h"
#include "as/disassembler.h"
#include "elf/tk_elf.h"

namespace tk::board::as {
namespace {

constexpr const char* kName = "tk40912as";

void Usage(std::ostream& out) {
  out << "Usage: " << kName << " [OPTION]... FILE.s\n"
      << "       " << kName << " --disassemble FILE.abs\n"
      << "Assemble a VX program into an ELF32 program file for the TK409.12 loader.\n"
      << "\n"
      << "  -o, --output=FILE  write the program to FILE (default: FILE.s with the\n"
      << "                     extension replaced by .abs)\n"
      << "  -l, --listing=FILE write a listing of the program to FILE\n"
      << "      --flags=N      e_flags of the program file: 4 (default) or 6\n"
      << "  -d, --disassemble  read FILE.abs, a VX program file, and write its code as\n"
      << "                     a listing on standard output: each instruction's word\n"
      << "                     address, its words and its text, with the labels of\n"
      << "                     the symbol table\n"
      << "      --help         display this help and exit\n"
      << "      --version      output version information and exit\n"
      << "\n"
      << "The listing has a row per source line: the line number, the word address\n"
      << "of what the line places or labels (8 hex digits), up to 4 of its words\n"
      << "(8 hex digits each) and the source text. Further words continue on rows\n"
      << "of their own with their address; .space and .org show only the address.\n"
      << "Lines that place and label nothing show no address. The listing is\n"
      << "written only when the program assembles.\n"
      << "\n"
      << "The instruction set and the source syntax are described in docs/vx-isa.md.\n"
      << "Exit status: 0 on success, 1 on an assembly or file error, 2 on a usage error.\n";
}

// Returns the usage exit status itself, so that a caller can report and leave in one statement,
// `return UsageError(...)`.
int UsageError(std::ostream& err, const std::string& message) {
  err << kName << ": " << message << "\n"
      << "Try '" << kName << " --help' for more information.\n";
  return 2;
}

// Only a dot after the last slash starts an extension: "src/a.b.s" gives "src/a.b.abs", while
// "dir.d/prog" has none and gives "dir.d/prog.abs".
std::string DefaultOutput(const std::string& input) {
  const std::size_t slash = input.find_last_of('/');
  const std::size_t dot = input.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return input.substr(0, dot) + ".abs";
  return input + ".abs";
}

// Assembles `input` into the program file `output` and, unless `listing`
// is empty, the listing; the exit status. A failure leaves neither file.
int AssembleFile(const std::string& input, const std::string& output, const std::string& listing,
                 std::uint32_t flags, std::ostream& err) {
  // Binary mode passes the bytes on as they stand, without the line-end translation some hosts do
  // in text mode.
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    err << kName << ": cannot open " << input << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::stringstream source;
  // The whole text is kept in memory because both Assemble and Listing read it. An empty file
  // makes this insertion set the stream's fail bit, but str() still gives an empty source, which
  // goes to the assembler like any other.
  source << in.rdbuf();

  Program program;
  std::vector<std::string> errors;
  // No output has been opened yet, so a source with errors leaves the files of an earlier run as
  // they were.
  if (!Assemble(source.str(), input, program, errors)) {
    for (const std::string& e : errors) err << e << "\n";
    return 1;
  }
  if (!listing.empty()) {
    std::ofstream list(listing, std::ios::binary | std::ios::trunc);
    // Each step runs only while the stream is still good. The explicit close flushes the buffer,
    // so a write that fails only then, as on a full disk, is seen by the test that follows; the
    // destructor would drop that error.
    if (list) list << Listing(source.str(), program);
    if (list) list.close();
    if (!list) {
      err << kName << ": cannot write " << listing << ": " << std::strerror(errno) << "\n";
      std::remove(listing.c_str());
      return 1;
    }
  }
  try {
    WriteElf(program, output, flags);
  } catch (const ELF_ERROR& e) {
    err << kName << ": cannot write " << output << ": " << e.Text() << "\n";
    // The listing was completed before the program file was begun, so it has to go too; otherwise
    // it would describe a program that does not exist.
    std::remove(output.c_str());
    if (!listing.empty()) std::remove(listing.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Reads the arguments from left to right, then takes one of two paths: disassemble to `out`, or
// assemble to files. An option given twice keeps its last value, but a second input file is an
// error. Help and version act as soon as they are met, so a mistake before them is reported and
// one after them is not.
int RunAssembler(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::string output;
  std::string listing;
  std::string input;
  std::uint32_t flags = 4;
  bool options_done = false;
  bool disassemble = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value of an option written "--opt=V", "--opt V", "-oV" or "-o V";
    // false when there is none ("--opt=" has an empty one).
    auto value = [&](std::size_t prefix, std::string& into) -> bool {
      // `prefix` is the length of the option's own part, with its "=" if it has one.
      // "--output=a.abs" with prefix 9 gives "a.abs"; "-o" with prefix 2 has nothing left and no
      // "=", so the next argument is the value. The test for "=" keeps "--output=" from taking
      // that next argument.
      if (arg.size() > prefix || arg[prefix - 1] == '=') {
        into = arg.substr(prefix);
        return !into.empty();
      }
      if (i + 1 >= argc) return false;
      // Moves the main loop's index on, so the value is not read again as an argument. It is taken
      // even when it begins with a dash.
      into = argv[++i];
      return true;
    };
    // The test for an empty argument must come before arg[0] is looked at. A lone "-" counts as a
    // file name, and so does everything after "--".
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!input.empty()) return UsageError(err, "more than one input file ('" + input + "' and '" + arg + "')");
      input = arg;
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help") {
      Usage(out);
      return 0;
    } else if (arg == "--version") {
      out << kName << " " << TK_VERSION << "\n";
      return 0;
    } else if (arg == "--output" || arg.rfind("--output=", 0) == 0) {
      if (!value(arg == "--output" ? arg.size() : 9, output)) {
        return UsageError(err, "option '--output' requires an argument");
      }
    } else if (arg == "--listing" || arg.rfind("--listing=", 0) == 0) {
      if (!value(arg == "--listing" ? arg.size() : 10, listing)) {
        return UsageError(err, "option '--listing' requires an argument");
      }
    } else if (arg == "--flags" || arg.rfind("--flags=", 0) == 0) {
      std::string text;
      if (!value(arg == "--flags" ? arg.size() : 8, text)) {
        return UsageError(err, "option '--flags' requires an argument");
      }
      // Comparing the text admits exactly these two spellings ("04" is refused), so the conversion
      // below cannot throw.
      if (text != "4" && text != "6") return UsageError(err, "invalid value '" + text + "' for --flags (4 or 6)");
      flags = static_cast<std::uint32_t>(std::stoul(text));
    } else if (arg == "--disassemble" || arg == "-d") {
      disassemble = true;
    } else if (arg.rfind("--", 0) == 0) {
      // Must stay behind the known long options, which it would otherwise reject, and ahead of the
      // short ones.
      return UsageError(err, "unrecognized option '" + arg + "'");
    } else if (arg.rfind("-o", 0) == 0) {
      if (!value(2, output)) return UsageError(err, "option requires an argument -- 'o'");
    } else if (arg.rfind("-l", 0) == 0) {
      if (!value(2, listing)) return UsageError(err, "option requires an argument -- 'l'");
    } else {
      return UsageError(err, "invalid option -- '" + arg.substr(1, 1) + "'");
    }
  }
  // Checked after the loop, so that --help and --version work without a file.
  if (input.empty()) return UsageError(err, "no input file");
  if (disassemble) {
    // Has to come before the default output name is filled in, since a non-empty `output` here
    // means that the user gave one.
    if (!output.empty() || !listing.empty()) return UsageError(err, "--disassemble writes no program and no listing");
    std::string text;
    std::string error;
    if (!DisassembleFile(input, text, error)) {
      err << kName << ": " << error << "\n";
      return 1;
    }
    out << text;
    return 0;
  }
  if (output.empty()) output = DefaultOutput(input);

  return AssembleFile(input, output, listing, flags, err);
}

}  // namespace tk::board::as
