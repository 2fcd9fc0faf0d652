/*
 * Builds and removes a network namespace joined to the test's own by a veth pair, by running the
 * ip tool as a child process. Build works in steps and sets a flag after each object it creates;
 * Remove reads these flags, so it undoes a half-finished build as well as a complete one. Each
 * command goes through Ip, which turns a failure into a message with the command line and the
 * tool's error output.
 */
#include "edcl_topology.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace tk::test {
namespace {

// Every call of ip is bounded; it ends in milliseconds when all is well.
constexpr std::chrono::seconds kIpLimit{10};

// The ip tool wants MAC addresses with colons.
std::string ColonMac(std::string mac) {
  for (char& c : mac) {
    if (c == '-') c = ':';
  }
  return mac;
}

}  // namespace

std::string EdclTopology::IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "ip";
}

EdclTopology::~EdclTopology() { Remove(); }

bool EdclTopology::Ip(const std::vector<std::string>& args, std::string& error) const {
  const ChildResult result = RunChild(IpTool(), args, {}, kIpLimit);
  if (result.exit_code == 0) return true;
  std::string command = "ip";
  for (const auto& arg : args) command += " " + arg;
  error = "EDCL test topology: '" + command + "' failed" + (result.timed_out ? " (timed out)" : "") + ": " +
          result.err;
  return false;
}

bool EdclTopology::Build(const std::string& host_mac, const std::string& board_mac, std::string& error) {
  // Building again on the same object first drops the old topology, whose names are overwritten
  // below.
  Remove();
  if (geteuid() != 0) {
    error = "EDCL test topology: needs root to create a network namespace and a veth pair; run the tests as root";
    return false;
  }
  static std::atomic<unsigned> counter{0};
  // Process 4321 gets 4321n0 for its first build and 4321n1 for the next. The remainder keeps the
  // counter to three digits, which bounds the length of the interface names.
  const std::string id = std::to_string(getpid()) + "n" + std::to_string(counter++ % 1000);
  namespace_ = "tk40912-edcl-" + id;
  host_ = "tkh" + id;  // at most 14 characters: within the system's 15
  board_ = "tkb" + id;

  if (!Ip({"netns", "add", namespace_}, error)) return false;
  namespace_made_ = true;
  // One command creates both ends with their MAC addresses, so a failure leaves no single end to
  // delete.
  if (!Ip({"link", "add", host_, "address", ColonMac(host_mac), "type", "veth", "peer", "name", board_, "address",
           ColonMac(board_mac)},
          error)) {
    Remove();
    return false;
  }
  link_made_ = true;
  // The board end is moved before it is brought up, since a move between namespaces takes an
  // interface down. After the move it is only reachable with -n.
  if (!Ip({"link", "set", board_, "netns", namespace_}, error) ||
      !Ip({"-n", namespace_, "link", "set", board_, "up"}, error) ||
      !Ip({"-n", namespace_, "link", "set", "lo", "up"}, error) || !Ip({"link", "set", host_, "up"}, error)) {
    Remove();
    return false;
  }
  return true;
}

void EdclTopology::Remove() {
  std::string ignored;
  // Deleting one end of the pair deletes both, wherever the other end is.
  if (link_made_) Ip({"link", "del", host_}, ignored);
  // Clearing the flags afterwards makes a second Remove, such as the one in the destructor, do
  // nothing.
  if (namespace_made_) Ip({"netns", "del", namespace_}, ignored);
  link_made_ = false;
  namespace_made_ = false;
}

// The result starts with the ip tool's path, so its first element can be executed directly.
std::vector<std::string> EdclTopology::InBoardNamespace(const std::vector<std::string>& command) const {
  std::vector<std::string> line = {IpTool(), "netns", "exec", namespace_};
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

}  // namespace tk::test
