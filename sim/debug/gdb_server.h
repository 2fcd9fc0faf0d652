// The board host's gdb server: a listener (a private Unix-domain socket, or
// a TCP port when asked) that serves one gdb connection at a time with the
// remote protocol for one board. The board's debugger is attached from the start,
// so that with wait-at-entry a program started before gdb comes waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "debug/board_debugger.h"
#include "debug/gdb_listener.h"
#include "monitor/monitor.h"

namespace tk::sim::debug {

struct GdbServerOptions {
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

  // Listens at `endpoint` and starts serving; false with a message in `error`.
  bool Start(const GdbEndpoint& endpoint, std::string& error);
  // Ends the connection (the cores go on) and the listening.
  void Stop();
  // The socket's path, or "ADDRESS:PORT" as listened on.
  std::string Endpoint() const { return listener_.Where(); }
  bool OnTcp() const { return listener_.IsTcp(); }

 private:
  void Accept();
  void Serve(int connection);
  void Wake();

  GdbServerOptions options_;
  // Woken by a stop of a core, read by the connection's loop.
  int wake_[2] = {-1, -1};
  // Written to end the server's thread.
  int quit_[2] = {-1, -1};
  GdbListener listener_;
  std::unique_ptr<BoardDebugger> board_;
  std::thread thread_;
};

}  // namespace tk::sim::debug
