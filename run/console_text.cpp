/*
 * Writes the loader's banner and its option summary to a given stream. The banner looks through
 * the raw arguments itself, so it needs no parsed settings. The usage text mixes fixed wording
 * with values taken from constants and from the settings passed in, so those parts follow a change
 * of the defaults while the rest has to be edited by hand.
 */
#include "console_text.h"

#include <cstdio>

#include "mac_address.h"

namespace tk::run {
namespace {

// Formats into a string, so that the caller's stream keeps its own number base and fill.
std::string Hex8(uint32_t value) {
  // Eight digits and the terminating null.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

}  // namespace

void PrintBanner(int argc, char** argv, std::ostream& out) {
  // Starts at 1 because argument 0 is the program's name.
  for (int i = 1; i < argc; ++i) {
    // The program's own arguments after "--" are no options of the loader's.
    if (argv[i][0] == '-' && argv[i][1] == '-' && argv[i][2] == '\0') break;
    // Only the first two characters count, so "-q" and "-quiet" both silence the banner while
    // "--q" does not. An empty argument or a lone "-" is harmless, since the comparison stops at
    // its terminating null.
    if (argv[i][0] == '-' && argv[i][1] == 'q') return;
  }
  out << "Batch loader for TK409.12 v1.0 (c) TK409.12 host software developers\n";
}

void PrintUsage(const RunSettings& settings, std::ostream& out) {
  // One address serves as the shown default for -m, --recv_addr and --send_addr, and one word
  // count for -l and --recv_size. The board MAC address comes from the settings instead, so the
  // text shows whatever they hold at the time of the call.
  const std::string address = Hex8(kDefaultMemoryAddress);
  const std::string words = Hex8(kDefaultDumpWords);
  out << "Usage: tk40912run FILE[.abs] [OPTION(S)]\n"
      << "Options:\n"
      << "-s\tDump shared memory before program start\n"
      << "-e\tDump shared memory after program finish\n"
      << "-m<num>\tSpecify dump begin address (hex) (default: 0x" << address << ")\n"
      << "-l<num>\tSpecify dump size in 32-b words (hex) (default: 0x" << words << ")\n"
      << "-d<num>\tSpecify length of dump words in bits (1; 2; 4; ...; 64) (default: 32)\n"
      << "-i\tDo not reset board and not load init code\n"
      << "-r\tDo not run program\n"
      << "-t<num>\tTimeout in milliseconds (0 - " << kMaxTimeoutMs << ") (default: 0 - no timeout)\n"
      << "-b<num>\tWhich board to use (default: 0)\n"
      << "-a<str>\tUse EDCL rather then PCIe and specify host MAC address (example: -a1A-2B-3C-4D-5E-6F)\n"
      << "-z<str>\tSpecify board MAC address (default: " << FormatMacAddress(settings.board_mac) << ")\n"
      << "-c<num>\tSpecify cluster ID (default: -1)\n"
      << "-n<num>\tSpecify VX ID (default: -1)\n"
      << "-v\tReturn VX return value (if no error occured)\n"
      << "-q\tQuiet mode\n"
      << "--recv_file_name=<File_name>\n\tMake binary dump after program finish\n"
      << "--recv_addr=<num>\n\tSpecify binary dump begin address (hex) (default: 0x" << address << ")\n"
      << "--recv_size=<num>\n\tSpecify binary dump size in 32-b words (hex) (default: 0x" << words << ")\n"
      << "--recv_sect=<Section_name>\n\tSpecify binary dump begin address via begin of section\n"
      << "--recv_disp=<num>\n\tSpecify dump begin address displacement relative begin of section (hex)\n"
      << "--send_file_name=<File_name>\n\tCopy binary file to shared memory before program start\n"
      << "--send_addr=<num>\n\tSpecify begin address for copying file (hex) (default: 0x" << address << ")\n"
      << "--send_size=<num>\n\tSpecify size of copying file in 32-b words (hex) (default: 0 - copying entire file)\n"
      << "--send_sect=<Section_name>\n\tSpecify begin address for copying file via begin of section\n"
      << "--send_disp=<num>\n\tSpecify begin addr. disp. for copying file rel. begin of sect. (hex)\n"
      << "--sync=<num>\n\tCall barrier synchronization function (dec | hex)\n";
}

}  // namespace tk::run
