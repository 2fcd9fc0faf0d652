/*
 * Moves the test process into its own network namespace and configures a veth pair there by
 * running the ip tool. The namespace must come first: the ip child processes inherit it, so they
 * change the private network and not the system's.
 */
#include "private_network.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "child_process.h"

namespace tk::test {

namespace {

// Eighteen characters hold six two-digit bytes, five colons and the closing null: 12 + 5 + 1.
std::string MacText(const Mac& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace

// Splits on white space without quoting, so no argument can contain a blank. The first executable
// ip found decides the result; later paths are not tried when it fails.
bool RunIp(const std::string& arguments) {
  std::vector<std::string> args;
  std::istringstream words(arguments);
  for (std::string word; words >> word;) args.push_back(word);
  for (const char* ip : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(ip, X_OK) != 0) continue;
    const ChildResult result = RunChild(ip, args, {}, std::chrono::seconds(10));
    return result.exit_code == 0;
  }
  return false;
}

bool EnterPrivateNetwork(std::string& error) {
  if (::geteuid() != 0) {
    error = "the EDCL tests must run as root: they build a veth pair in a private network namespace";
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    error = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    return false;
  }
  const std::string host = kHostInterface;
  const std::string board = kBoardInterface;
  const char* step = nullptr;
  // The chain stops at the first failing command, and step names it; null means that all of them
  // succeeded.
  if (!RunIp("link add " + host + " type veth peer name " + board)) step = "create the veth pair";
  else if (!RunIp("link set " + host + " address " + MacText(kHostMac))) step = "set the host MAC";
  else if (!RunIp("link set " + board + " address " + MacText(kBoardMac))) step = "set the board MAC";
  else if (!RunIp("link set " + host + " up") || !RunIp("link set " + board + " up")) step = "bring the pair up";
  if (step != nullptr) {
    error = std::string("could not ") + step + " with ip (iproute2)";
    return false;
  }
  return true;
}

}  // namespace tk::test
