// The network topology of the debug-link tests: a network namespace of its
// own for the board end and a veth pair. The host end stays in the test's
// namespace with the host MAC address; the board end is moved into the board
// namespace with the board MAC address; both are up. Everything is removed
// again when the object goes, also when the test failed. Names carry the
// process id and a counter, so tests running side by side never meet.
// Building it needs root.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

namespace tk::test {

class EdclTopology {
 public:
  EdclTopology() = default;
  ~EdclTopology();  // Remove()
  EdclTopology(const EdclTopology&) = delete;
  EdclTopology& operator=(const EdclTopology&) = delete;

  // MAC addresses as "XX-XX-XX-XX-XX-XX" or "xx:xx:xx:xx:xx:xx". False with
  // a message in `error` (and nothing left behind) when it cannot be built.
  bool Build(const std::string& host_mac, const std::string& board_mac, std::string& error);
  void Remove();

  const std::string& host_interface() const { return host_; }
  const std::string& board_interface() const { return board_; }
  const std::string& board_namespace() const { return namespace_; }

  // The command line that runs `command` (program path first) inside the
  // board namespace.
  std::vector<std::string> InBoardNamespace(const std::vector<std::string>& command) const;

  // The path of the ip tool.
  static std::string IpTool();

 private:
  bool Ip(const std::vector<std::string>& args, std::string& error) const;

  std::string namespace_;
  std::string host_;
  std::string board_;
  bool namespace_made_ = false;
  bool link_made_ = false;
};

}  // namespace tk::test
