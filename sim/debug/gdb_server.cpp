#include "debug/gdb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "debug/gdb_packet.h"
#include "debug/gdb_protocol.h"

namespace tk::sim::debug {
namespace {

// How long the board may take to hold every core: a core parks between two
// slices, well within this even on a loaded machine.
constexpr std::chrono::milliseconds kHoldBound{10000};

// How long a reply may wait for a client that takes none of it: one that
// stops reading is dropped, the server never waits on it for good.
constexpr std::chrono::milliseconds kSendBound{5000};

// Sends every byte on the non-blocking `fd`; false when the client is gone,
// took nothing for kSendBound, or `quit` became readable.
bool SendAll(int fd, std::string_view bytes, int quit) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {quit, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(kSendBound.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
  }
  return true;
}

void Drain(int fd) {
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

GdbServer::GdbServer(monitor::Monitor& monitor, GdbServerOptions options) : options_(std::move(options)) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(quit_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "tk40912sim: gdb server pipes");
  }
  board_ = std::make_unique<BoardDebugger>(monitor, options_.waitAtEntry, [this] { Wake(); }, options_.notes);
}

GdbServer::~GdbServer() {
  Stop();
  board_.reset();
  for (int* fd : {&wake_[0], &wake_[1], &quit_[0], &quit_[1]}) CloseFd(*fd);
}

void GdbServer::Wake() {
  const char byte = 1;
  // A full pipe already wakes the reader.
  [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
}

bool GdbServer::Start(const GdbEndpoint& endpoint, std::string& error) {
  if (!listener_.Listen(endpoint, error)) return false;
  thread_ = std::thread([this] { Accept(); });
  return true;
}

void GdbServer::Stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(quit_[1], &byte, 1);
    thread_.join();
  }
  listener_.Close();
}

void GdbServer::Accept() {
  for (;;) {
    pollfd fds[2] = {{listener_.Fd(), POLLIN, 0}, {quit_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int connection = listener_.Accept();
    if (connection < 0) continue;
    Serve(connection);
    close(connection);
    if (fds[1].revents != 0) return;
  }
}

void GdbServer::Serve(int connection) {
  Drain(wake_[0]);
  board_->Connect(kHoldBound);
  GdbProtocol protocol(*board_);
  // What stopped before gdb came (a program at its entry) is what '?' tells.
  while (auto event = board_->TakeStop()) {
    if (!event->exited && board_->HasThread(event->thread)) {
      protocol.Stopped(*event);
      break;
    }
  }
  while (board_->TakeStop()) {
  }
  PacketReader reader(kMaxPacket);
  std::vector<PacketEvent> events;
  std::string lastReply;
  bool running = false;
  bool open = true;

  auto send_packet = [&](const std::string& payload) {
    lastReply = FramePacket(payload);
    open = open && SendAll(connection, lastReply, quit_[0]);
  };
  auto report_stop = [&](const StopEvent& event) {
    board_->HoldAll(kHoldBound);
    running = false;
    send_packet(protocol.StopReply(event));
  };

  while (open) {
    pollfd fds[3] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}, {quit_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    if (fds[1].revents != 0) {
      Drain(wake_[0]);
      if (running) {
        // The first stop of one of the connection's threads; others wait their turn.
        while (auto event = board_->TakeStop()) {
          if (event->exited || board_->HasThread(event->thread)) {
            report_stop(*event);
            break;
          }
        }
      }
    }
    if (fds[0].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    events.clear();
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), events);
    for (PacketEvent& event : events) {
      if (!open) break;
      switch (event.kind) {
        case PacketEvent::Kind::Ack: continue;
        case PacketEvent::Kind::Nack:
          if (!lastReply.empty()) open = open && SendAll(connection, lastReply, quit_[0]);
          continue;
        case PacketEvent::Kind::Interrupt:
          if (running) {
            board_->HoldAll(kHoldBound);
            running = false;
            send_packet(protocol.InterruptReply());
          }
          continue;
        case PacketEvent::Kind::BadChecksum:
          if (!protocol.NoAck()) open = open && SendAll(connection, "-", quit_[0]);
          continue;
        case PacketEvent::Kind::Overlong:
          if (!protocol.NoAck()) open = open && SendAll(connection, "+", quit_[0]);
          send_packet("E01");
          continue;
        case PacketEvent::Kind::Packet: break;
      }
      if (!protocol.NoAck()) open = open && SendAll(connection, "+", quit_[0]);
      // While the board runs gdb waits for the stop; anything else is out of turn.
      if (running) continue;
      const GdbProtocol::Answer answer = protocol.Handle(event.payload);
      for (const std::string& reply : answer.replies) send_packet(reply);
      if (answer.then == GdbProtocol::Answer::Then::Close) {
        open = false;
        break;
      }
      if (answer.then == GdbProtocol::Answer::Then::Resume) {
        running = true;
        // A step of a core that runs no program is done at once.
        ResumeRequest resume = answer.resume;
        const unsigned idle = resume.step != 0 && !board_->ThreadParked(resume.step) ? resume.step : 0;
        if (idle != 0) resume.step = 0;
        board_->Resume(resume);
        if (idle != 0 && !board_->StopWaiting()) {
          report_stop(StopEvent{idle, {monitor::HoldReason::Kind::Step, {}, {}}, false});
        }
      }
    }
  }
  board_->Disconnect();
}

}  // namespace tk::sim::debug
