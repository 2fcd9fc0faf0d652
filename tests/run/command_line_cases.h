// The command line of tk40912run as a table: the usage text and the
// command lines that are refused before the load library is called, each
// with the one message it prints. The Linux tests run it against the loader
// here; the Windows checks run the same table against tk40912run.exe.
#pragma once

#include <string>
#include <vector>

namespace tk::test {

// Pins down, byte for byte, what a refused command line makes the loader print. Each row of the
// table pairs an argument vector with a single message. The parametrized test passes the arguments
// to the loader and expects kBanner plus that message, exit code 1 and an empty library call log;
// an argument that begins with "-q" takes the banner away. kUsage is no part of the rows: it
// follows the banner when there are no arguments at all. Most rows hold more than the bare fault,
// because the order in which the loader meets its errors is part of what they fix.
inline const std::string kBanner = "Batch loader for TK409.12 v1.0 (c) TK409.12 host software developers\n";

// Compared as a whole with the loader's output, so tabs, line breaks and spelling all count. The
// pieces are adjacent literals that the compiler joins without adding anything: a piece that loses
// its "\n" runs into the next option. The defaults named here also show in the accepted command
// lines: with no -m the dump is read at 0x1C000, and with no -z the board address logged is
// EC17663A7C00. Sizes are hexadecimal counts of 32-bit words, so 0x00001000 means 4096 words or
// 16384 bytes.
inline const std::string kUsage =
    "Usage: tk40912run FILE[.abs] [OPTION(S)]\n"
    "Options:\n"
    "-s\tDump shared memory before program start\n"
    "-e\tDump shared memory after program finish\n"
    "-m<num>\tSpecify dump begin address (hex) (default: 0x0001C000)\n"
    "-l<num>\tSpecify dump size in 32-b words (hex) (default: 0x00001000)\n"
    "-d<num>\tSpecify length of dump words in bits (1; 2; 4; ...; 64) (default: 32)\n"
    "-i\tDo not reset board and not load init code\n"
    "-r\tDo not run program\n"
    "-t<num>\tTimeout in milliseconds (0 - 1000000000) (default: 0 - no timeout)\n"
    "-b<num>\tWhich board to use (default: 0)\n"
    "-a<str>\tUse EDCL rather then PCIe and specify host MAC address (example: -a1A-2B-3C-4D-5E-6F)\n"
    "-z<str>\tSpecify board MAC address (default: EC-17-66-3A-7C-00)\n"
    "-c<num>\tSpecify cluster ID (default: -1)\n"
    "-n<num>\tSpecify VX ID (default: -1)\n"
    "-v\tReturn VX return value (if no error occured)\n"
    "-q\tQuiet mode\n"
    "--recv_file_name=<File_name>\n\tMake binary dump after program finish\n"
    "--recv_addr=<num>\n\tSpecify binary dump begin address (hex) (default: 0x0001C000)\n"
    "--recv_size=<num>\n\tSpecify binary dump size in 32-b words (hex) (default: 0x00001000)\n"
    "--recv_sect=<Section_name>\n\tSpecify binary dump begin address via begin of section\n"
    "--recv_disp=<num>\n\tSpecify dump begin address displacement relative begin of section (hex)\n"
    "--send_file_name=<File_name>\n\tCopy binary file to shared memory before program start\n"
    "--send_addr=<num>\n\tSpecify begin address for copying file (hex) (default: 0x0001C000)\n"
    "--send_size=<num>\n\tSpecify size of copying file in 32-b words (hex) (default: 0 - copying entire file)\n"
    "--send_sect=<Section_name>\n\tSpecify begin address for copying file via begin of section\n"
    "--send_disp=<num>\n\tSpecify begin addr. disp. for copying file rel. begin of sect. (hex)\n"
    "--sync=<num>\n\tCall barrier synchronization function (dec | hex)\n";

// One refused command line. The order of the arguments matters where a row holds several faults.
// Errors met while reading come first: "-z<MAC>", "-x" reports 'x' and not the absent -a. The
// checks after the last argument then run in a fixed order: the MAC options, the missing program
// file, -v together with -r, the 64-bit alignment, the receive options, the send options. So "-v",
// "-r" alone reports the missing file, and the same pair with a file "p" reports the return value
// conflict, even with a misaligned -m1C001 beside it.
struct RejectedCase {
  // The arguments alone, without the program's name; one element is one argument, so blanks inside
  // it reach the parser. "-m1C000 " is refused for its trailing blank. Several numbers sit just
  // past a limit: -l100000000 is 2^32 in hex, and -c2147483648 is 2^31, one more than a signed
  // 32-bit value holds. The two large timeouts fail differently: 1000000001 is a valid number
  // above the permitted maximum, while 4294967296 no longer fits 32 bits and is refused as an
  // option.
  std::vector<std::string> args;
  // Must end in its newline, since the test asks for equality and a second message or a stray
  // character fails it. An "Invalid option" text quotes the argument without its leading dashes,
  // value included: "-m0x" gives 'm0x', and a lone "-" gives ''. A "Dublicate" text quotes the
  // option's name alone, so "-b1", "-bx" gives 'b'; it also shows that repetition is noticed
  // before the second value is read as a number. MAC messages quote just the value.
  std::string message;  // printed after the banner (if any)
};

// A well-formed address: six pairs of hex digits joined by dashes. The refused MAC rows each break
// one of those rules, with colons, a missing digit, one digit too many or a G. It has to stand
// before the table, whose initializer builds "-z" + kMac and "-a" + kMac at start-up. The accepted
// command lines expect the same digits, written out as 1A2B3C4D5E6F, so a new value here must be
// carried over there.
inline const std::string kMac = "1A-2B-3C-4D-5E-6F";

// Every one exits with 1 and prints its message after the banner (no banner
// when an argument begins with "-q").
inline const std::vector<RejectedCase> kRejectedCases = {
    // quiet switch and program file
    RejectedCase{{"-q"}, "ERROR: No input FILE.abs!\n"},
    RejectedCase{{"-qx"}, "ERROR: Invalid option 'qx'!\n"},
    RejectedCase{{"p.abs", "q.abs"}, "ERROR: Redefinition FILE.abs!\n"},
    RejectedCase{{"-s"}, "ERROR: No input FILE.abs!\n"},
    // repeated and unknown short options
    RejectedCase{{"-s", "-s", "p"}, "ERROR: Dublicate option 's'!\n"},
    RejectedCase{{"-b1", "-b1", "p"}, "ERROR: Dublicate option 'b'!\n"},
    RejectedCase{{"-b1", "-bx", "p"}, "ERROR: Dublicate option 'b'!\n"},
    RejectedCase{{"-x", "p"}, "ERROR: Invalid option 'x'!\n"},
    RejectedCase{{"-S", "p"}, "ERROR: Invalid option 'S'!\n"},
    RejectedCase{{"-1", "p"}, "ERROR: Invalid option '1'!\n"},
    RejectedCase{{"-", "p"}, "ERROR: Invalid option ''!\n"},
    RejectedCase{{"-sx", "p"}, "ERROR: Invalid option 'sx'!\n"},
    RejectedCase{{"-vv", "p"}, "ERROR: Invalid option 'vv'!\n"},
    // dump width and time-out limits
    RejectedCase{{"-d3", "p"}, "ERROR: Invalid length of dump words!\n"},
    RejectedCase{{"-d6", "p"}, "ERROR: Invalid length of dump words!\n"},
    RejectedCase{{"-d0", "p"}, "ERROR: Invalid length of dump words!\n"},
    RejectedCase{{"-d128", "p"}, "ERROR: Invalid length of dump words!\n"},
    RejectedCase{{"-d", "p"}, "ERROR: Invalid option 'd'!\n"},
    RejectedCase{{"-t1000000001", "p"}, "ERROR: Invalid timeout value!\n"},
    RejectedCase{{"-t", "p"}, "ERROR: Invalid option 't'!\n"},
    RejectedCase{{"-t-1", "p"}, "ERROR: Invalid option 't-1'!\n"},
    RejectedCase{{"-t4294967296", "p"}, "ERROR: Invalid option 't4294967296'!\n"},
    // number rules
    RejectedCase{{"-m1C000 ", "p"}, "ERROR: Invalid option 'm1C000 '!\n"},
    RejectedCase{{"-m0x", "p"}, "ERROR: Invalid option 'm0x'!\n"},
    RejectedCase{{"-m1G", "p"}, "ERROR: Invalid option 'm1G'!\n"},
    RejectedCase{{"-l100000000", "p"}, "ERROR: Invalid option 'l100000000'!\n"},
    RejectedCase{{"-c2147483648", "p"}, "ERROR: Invalid option 'c2147483648'!\n"},
    RejectedCase{{"-n1x", "p"}, "ERROR: Invalid option 'n1x'!\n"},
    RejectedCase{{"-b-1", "p"}, "ERROR: Invalid option 'b-1'!\n"},
    // MAC texts
    RejectedCase{{"-a1A:2B:3C:4D:5E:6F", "p"}, "ERROR: Invalid MAC address '1A:2B:3C:4D:5E:6F'!\n"},
    RejectedCase{{"-a1A-2B-3C-4D-5E-6", "p"}, "ERROR: Invalid MAC address '1A-2B-3C-4D-5E-6'!\n"},
    RejectedCase{{"-a1A-2B-3C-4D-5E-6FF", "p"}, "ERROR: Invalid MAC address '1A-2B-3C-4D-5E-6FF'!\n"},
    RejectedCase{{"-a1A-2B-3C-4D-5E-GF", "p"}, "ERROR: Invalid MAC address '1A-2B-3C-4D-5E-GF'!\n"},
    RejectedCase{{"-z", "p"}, "ERROR: Invalid MAC address ''!\n"},
    // long options
    RejectedCase{{"--recv_addr", "p"}, "ERROR: Invalid option 'recv_addr'!\n"},
    RejectedCase{{"--bogus=1", "p"}, "ERROR: Invalid option 'bogus=1'!\n"},
    RejectedCase{{"--recv_addr=zz", "p"}, "ERROR: Invalid option 'recv_addr=zz'!\n"},
    RejectedCase{{"--recv_disp=", "p"}, "ERROR: Invalid option 'recv_disp='!\n"},
    RejectedCase{{"--send_size= 1 ", "p"}, "ERROR: Invalid option 'send_size= 1 '!\n"},
    RejectedCase{{"--recv_addr=1", "--recv_addr=2", "p"}, "ERROR: Dublicate option 'recv_addr'!\n"},
    RejectedCase{{"--recv_size=1", "--recv_size=2", "p"}, "ERROR: Dublicate option 'recv_size'!\n"},
    RejectedCase{{"--recv_sect=a", "--recv_sect=b", "p"}, "ERROR: Dublicate option 'recv_sect'!\n"},
    RejectedCase{{"--recv_disp=1", "--recv_disp=2", "p"}, "ERROR: Dublicate option 'recv_disp'!\n"},
    RejectedCase{{"--send_addr=1", "--send_addr=2", "p"}, "ERROR: Dublicate option 'send_addr'!\n"},
    RejectedCase{{"--send_size=1", "--send_size=2", "p"}, "ERROR: Dublicate option 'send_size'!\n"},
    RejectedCase{{"--send_sect=a", "--send_sect=b", "p"}, "ERROR: Dublicate option 'send_sect'!\n"},
    RejectedCase{{"--send_disp=1", "--send_disp=2", "p"}, "ERROR: Dublicate option 'send_disp'!\n"},
    RejectedCase{{"--sync=1", "--sync=2", "p"}, "ERROR: Dublicate option 'sync'!\n"},
    RejectedCase{{"--recv_file_name=a", "--recv_file_name=b", "p"}, "ERROR: Redefinition receive file name!\n"},
    RejectedCase{{"--send_file_name=a", "--send_file_name=b", "p"}, "ERROR: Redefinition send file name!\n"},
    RejectedCase{{"--recv_file_name=", "p"}, "ERROR: No receive file name specified!\n"},
    RejectedCase{{"--report=a.json", "--report=b.json", "p"}, "ERROR: Redefinition report file name!\n"},
    RejectedCase{{"--report=", "p"}, "ERROR: No report file name specified!\n"},
    RejectedCase{{"--report", "p"}, "ERROR: Invalid option 'report'!\n"},
    RejectedCase{{"--send_file_name=", "p"}, "ERROR: No send file name specified!\n"},
    RejectedCase{{"--sync=0X10", "p"}, "ERROR: Invalid option 'sync=0X10'!\n"},
    RejectedCase{{"--sync=0x80000000", "p"}, "ERROR: Invalid option 'sync=0x80000000'!\n"},
    RejectedCase{{"--sync=2147483648", "p"}, "ERROR: Invalid option 'sync=2147483648'!\n"},
    RejectedCase{{"--sync=", "p"}, "ERROR: Invalid option 'sync='!\n"},
    // errors found while reading come before the final checks
    RejectedCase{{"-z" + kMac, "-x"}, "ERROR: Invalid option 'x'!\n"},
    // the checks after the last argument, in their order
    RejectedCase{{"-z" + kMac, "-v", "-r"}, "ERROR: With '-z' option, '-a' option must be present!\n"},
    RejectedCase{{"-a" + kMac, "-b0", "-v", "-r"}, "ERROR: '-a' option is incompatible with '-b' option!\n"},
    RejectedCase{{"-v", "-r"}, "ERROR: No input FILE.abs!\n"},
    RejectedCase{{"-v", "-r", "-s", "-d64", "-m1C001", "p"},
                 "ERROR: Return VX return value is not possible without normal run the program!\n"},
    RejectedCase{{"-s", "-d64", "-m1C001", "--recv_addr=1", "p"},
                 "ERROR: With 64-words dump begin address and dump size must be multiple of 2!\n"},
    RejectedCase{{"-e", "-d64", "-l3", "p"},
                 "ERROR: With 64-words dump begin address and dump size must be multiple of 2!\n"},
    RejectedCase{{"--recv_addr=100", "--recv_addr=1x", "p"}, "ERROR: Dublicate option 'recv_addr'!\n"},
    RejectedCase{{"--recv_addr=100", "--send_addr=1", "p"}, "ERROR: No receive file name specified!\n"},
    RejectedCase{{"--recv_file_name=f", "--recv_addr=1", "--recv_sect=.data", "--send_addr=1", "p"},
                 "ERROR: Options 'recv_addr' and 'recv_sect' are incompatible!\n"},
    RejectedCase{{"--recv_file_name=f", "--recv_disp=1", "--send_addr=1", "p"},
                 "ERROR: With option 'recv_disp' required option 'recv_sect'!\n"},
    RejectedCase{{"--recv_file_name=f", "--recv_sect=.data", "--send_addr=1", "p"},
                 "ERROR: Failed get address of section '.data'!\n"},
    RejectedCase{{"--send_size=4", "p"}, "ERROR: No send file name specified!\n"},
    RejectedCase{{"--send_file_name=f", "--send_addr=1", "--send_sect=.bss", "p"},
                 "ERROR: Options 'send_addr' and 'send_sect' are incompatible!\n"},
    RejectedCase{{"--send_file_name=f", "--send_disp=1", "p"},
                 "ERROR: With option 'send_disp' required option 'send_sect'!\n"},
    RejectedCase{{"--send_file_name=f", "--send_sect=", "p"}, "ERROR: Failed get address of section ''!\n"},
};

}  // namespace tk::test
