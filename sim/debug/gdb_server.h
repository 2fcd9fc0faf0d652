// The board host's gdb server: a TCP listener (the loopback address unless
// told otherwise) that serves one gdb connection at a time with the remote
// protocol for one board. The board's debugger is attached from the start,
// so that with wait-at-entry a program started before gdb comes waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "debug/board_debugger.h"
#include "monitor/monitor.h"

namespace tk::sim::debug {

struct GdbServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: one the system picks
  bool waitAtEntry = false;
  // Lines for the user: a program waits at its entry for gdb.
  std::function<void(const std::string&)> notes;
};

class GdbServer {
 public:
  GdbServer(monitor::Monitor& monitor, GdbServerOptions options);
  ~GdbServer();  // Stop()
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // Listens and starts serving; false with a message in `error`.
  bool Start(std::string& error);
  // Ends the connection (the cores go on) and the listening.
  void Stop();
  // "ADDRESS:PORT" as listened on.
  std::string Endpoint() const;

 private:
  void Accept();
  void Serve(int connection);
  void Wake();

  GdbServerOptions options_;
  // Woken by a stop of a core, read by the connection's loop.
  int wake_[2] = {-1, -1};
  // Written to end the server's thread.
  int quit_[2] = {-1, -1};
  int listener_ = -1;
  std::uint16_t boundPort_ = 0;
  std::unique_ptr<BoardDebugger> board_;
  std::thread thread_;
};

}  // namespace tk::sim::debug
