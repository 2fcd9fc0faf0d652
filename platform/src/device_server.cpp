// Board host side of the device protocol: listeners, connections, dispatch.
#include "platform/device_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/device_path.h"
#include "platform/device_protocol.h"
#include "request_inbox.h"
#include "socket_io.h"
#include "transfer_buffer.h"

namespace tk::platform {

using detail::Clock;
using detail::UniqueFd;
using protocol::Opcode;
using protocol::ReplyHeader;
using protocol::RequestHeader;

namespace {

// Pauses after a failed accept: the first, and the longest.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(10);
constexpr auto kLongestAcceptPause = std::chrono::milliseconds(500);

std::error_code Errno(int value) { return {value, std::generic_category()}; }

// Copies opcode and sequence from the request, so the client can match the reply to what it sent.
// Header and payload go out in one SendAll call, and an empty payload drops the second iovec
// entry. The const_cast is there only because iovec has no const pointer; the bytes are just read.
bool SendReply(int fd, const RequestHeader& request, IoStatus result, std::span<const std::uint8_t> payload,
               Clock::time_point deadline, std::uint64_t reserved = 0) {
  ReplyHeader reply;
  reply.opcode = request.opcode;
  reply.sequence = request.sequence;
  reply.status = result.status;
  reply.information = result.information;
  reply.payload_length = static_cast<std::uint32_t>(payload.size());
  reply.reserved = reserved;
  iovec iov[2] = {{&reply, sizeof reply}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  return detail::SendAll(fd, iov, payload.empty() ? 1 : 2, deadline);
}

// Turns an exception from a handler call into kStatusInternalError, so a throwing handler costs
// its client one failed request and not the connection. ServeDevice also relies on it for keeping
// its open flag right after each call.
template <typename Call>
IoStatus Guarded(Call call) {
  try {
    return call();
  } catch (...) {
    return {kStatusInternalError, 0};
  }
}

// Only the owner (or root) may talk to a private server; in a shared scope
// the socket's group permission already decided.
bool PeerAccepted(int fd, const AccessScope& scope) {
  // With a shared scope the peer's identity is not looked at here; the file mode and group set in
  // Publish decide who can connect.
  if (scope.shared_with_group) return true;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // A peer whose credentials cannot be read is turned away.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid() || credentials.uid == 0;
}

}  // namespace

void TransferBudget::SetTotal(std::size_t total) {
  std::lock_guard lock(mutex_);
  total_ = total;
}

bool TransferBudget::Acquire(std::size_t bytes, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A request above the whole total could not be met by waiting for releases, so it fails at once
  // instead of using up its deadline.
  if (bytes > total_) return false;
  if (!freed_.wait_until(lock, deadline, [&] { return total_ - used_ >= bytes; })) return false;
  used_ += bytes;
  return true;
}

void TransferBudget::Release(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // Capped at what is in use: releasing 50 while 30 are held leaves 0 rather than wrapping the
    // unsigned count.
    used_ -= std::min(bytes, used_);
  }
  // Waiters may want different amounts, so all of them wake and test again; waking one could pick
  // a waiter that still does not fit while another would.
  freed_.notify_all();
}

std::size_t TransferBudget::Used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

bool TransferBudget::LeavesRoom(std::size_t reserve) const {
  std::lock_guard lock(mutex_);
  // The first test keeps the subtraction from wrapping when the total was lowered below what is
  // already in use.
  return used_ <= total_ && total_ - used_ >= reserve;
}

// A connection's descriptor is closed by its own thread when it ends (under
// the listener's mutex, so that Unpublish never shuts down a number that was
// reused); the accept loop only joins the finished threads.
struct DeviceServer::Connection {
  UniqueFd fd;
  std::thread thread;
  std::atomic<bool> finished{false};
};

struct DeviceServer::Listener {
  std::string name;
  void* context = nullptr;
  bool registry = false;
  std::string path;
  dev_t device = 0;  // identity of our socket file, so that we only remove our own
  ino_t inode = 0;
  UniqueFd socket;
  UniqueFd wake;  // stop requests and finished connections
  std::atomic<bool> stopping{false};
  std::thread accept_thread;
  std::mutex mutex;  // guards connections
  std::list<std::unique_ptr<Connection>> connections;
};

DeviceServer::DeviceServer(DeviceHandler& devices, RegistryHandler& registry)
    : devices_(devices),
      registry_(registry),
      max_transfer_(protocol::kMaxTransfer),
      request_timeout_(protocol::kDefaultRequestTimeoutMs),
      spares_(std::make_unique<detail::SpareBuffers>(budget_)) {}

// The accept and connection threads use this object's members until they end, and destroying a
// std::thread that is still joinable terminates the program, so everything is joined here first.
DeviceServer::~DeviceServer() { Stop(); }

void DeviceServer::SetMaxTransfer(std::uint32_t bytes) { max_transfer_ = std::min(bytes, protocol::kMaxTransfer); }

// Forces the value into the allowed range: zero or a negative time becomes 1 ms, since otherwise
// each deadline would have passed before it was used. ServeDevice and ServeRegistry copy the value
// when a connection begins, so a change reaches later connections only.
void DeviceServer::SetRequestTimeout(std::chrono::milliseconds timeout) {
  request_timeout_ = std::clamp(timeout, std::chrono::milliseconds(1),
                                std::chrono::milliseconds(protocol::kLongestRequestTimeoutMs));
}

// Zero is raised to 1; with a limit of 0 the test in AcceptLoop would refuse every client.
void DeviceServer::SetConnectionLimit(unsigned connections) { connection_limit_ = std::max(connections, 1u); }

void DeviceServer::SetTransferBudget(std::size_t bytes) { budget_.SetTotal(bytes); }

void DeviceServer::SetNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

void DeviceServer::Notify(const std::string& line) {
  // Held while the callback runs, so accept loops of several listeners give their lines one at a
  // time. The callback must not lead back into Notify on the same thread.
  std::lock_guard lock(notice_mutex_);
  if (notice_) {
    try {
      notice_(line);
    } catch (...) {
      // A notice that cannot be given changes nothing.
    }
  }
}

std::error_code DeviceServer::Start(const DeviceDirectory& directory) {
  if (started_) return std::make_error_code(std::errc::operation_in_progress);
  // A largest transfer must always fit, or its client would wait in vain.
  if (!budget_.LeavesRoom(max_transfer_)) budget_.SetTotal(max_transfer_);
  if (auto error = directory.PrepareForServer()) return error;
  // Must be set before Publish, which takes the socket path, mode and group from it.
  directory_ = directory;
  // Goes to Publish directly because PublishDevice refuses work until started_ is true. That flag
  // is set only after the registry socket is up, so a failed Start can be tried again.
  if (auto error = Publish(std::string(kRegistrySocketName), nullptr, true)) return error;
  started_ = true;
  return {};
}

std::error_code DeviceServer::PublishDevice(std::string_view name, void* device_context) {
  if (!started_) return std::make_error_code(std::errc::not_connected);
  auto normalized = NormalizeDeviceName(name);
  if (!normalized) return std::make_error_code(std::errc::invalid_argument);
  return Publish(*normalized, device_context, false);
}

std::error_code DeviceServer::Publish(const std::string& name, void* context, bool registry) {
  const std::string path = directory_.SocketPath(name);
  if (path.empty()) return std::make_error_code(std::errc::filename_too_long);
  // Held to the end, so the duplicate check and the final push_back are one step and two callers
  // cannot both publish the same name.
  std::lock_guard lock(mutex_);
  for (const auto& listener : listeners_) {
    if (listener->name == name) return std::make_error_code(std::errc::address_in_use);
  }

  auto listener = std::make_unique<Listener>();
  listener->name = name;
  listener->context = context;
  listener->registry = registry;
  listener->path = path;
  listener->socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->socket) return Errno(errno);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminating zero as well. The path has to fit sun_path; the length is not tested
  // again here, as a name that is too long was already turned down through the empty path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto bind_socket = [&] {
    return ::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  if (!bind_socket()) {
    if (errno != EADDRINUSE) return Errno(errno);
    // A socket file is there: replace it only if nobody listens on it.
    struct stat st{};
    // lstat does not follow links, so a symbolic link counts as something other than a socket.
    // Such a link or an ordinary file is left in place and reported as file_exists.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      return std::make_error_code(std::errc::file_exists);
    }
    // A successful connect shows that a live server owns the name. The probe is closed again when
    // it leaves this block.
    UniqueFd probe(detail::ConnectUnix(path, detail::DeadlineAfter(std::chrono::milliseconds(100))));
    if (probe) return std::make_error_code(std::errc::address_in_use);
    if (::unlink(path.c_str()) != 0 || !bind_socket()) return Errno(errno);
  }
  struct stat st{};
  // The order matters: until listen runs, no client can connect, so mode and group are in place
  // before the first one gets in. The uid of -1 tells chown to leave the owner as it is.
  if (::chmod(path.c_str(), directory_.SocketMode()) != 0 ||
      (directory_.scope().shared_with_group &&
       ::chown(path.c_str(), static_cast<uid_t>(-1), directory_.scope().group) != 0) ||
      ::lstat(path.c_str(), &st) != 0 || ::listen(listener->socket.get(), SOMAXCONN) != 0) {
    // Taken before unlink, which may overwrite errno.
    std::error_code error = Errno(errno);
    ::unlink(path.c_str());
    return error;
  }
  // Unpublish compares these with the file then at the path, and so leaves alone a file that
  // someone else has put there since.
  listener->device = st.st_dev;
  listener->inode = st.st_ino;
  listener->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!listener->wake) {
    std::error_code error = Errno(errno);
    ::unlink(path.c_str());
    return error;
  }
  // The thread gets a reference to the Listener itself, not to the unique_ptr: the pointer is
  // moved into listeners_ below, while the object stays at its address.
  Listener& ref = *listener;
  try {
    listener->accept_thread = std::thread([this, &ref] { AcceptLoop(ref); });
  } catch (const std::system_error& error) {
    ::unlink(path.c_str());
    return error.code();
  }
  listeners_.push_back(std::move(listener));
  return {};
}

void DeviceServer::UnpublishDevice(std::string_view name) {
  auto normalized = NormalizeDeviceName(name);
  if (!normalized) return;
  std::unique_ptr<Listener> found;
  {
    std::lock_guard lock(mutex_);
    // The registry listener is skipped, so it cannot be taken down by name; only Stop ends it.
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [&](const auto& listener) { return !listener->registry && listener->name == *normalized; });
    if (it == listeners_.end()) return;
    found = std::move(*it);
    listeners_.erase(it);
  }
  // Runs after mutex_ is released because it joins threads that may be inside a handler call.
  // Holding the lock would stall every other Publish or Stop until those calls return.
  Unpublish(std::move(found));
}

void DeviceServer::Stop() {
  std::vector<std::unique_ptr<Listener>> all;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list under the lock, so each listener is taken down once even if Stop
    // runs again, as it does from the destructor after an explicit call.
    all.swap(listeners_);
  }
  for (auto& listener : all) Unpublish(std::move(listener));
  started_ = false;
}

// Ends a listener in a fixed order: accept loop, socket file, connections. It waits for handler
// calls in progress, and it must not run on one of the listener's own threads, for instance from a
// handler call, since a thread cannot join itself.
void DeviceServer::Unpublish(std::unique_ptr<Listener> listener) {
  // No new connections: stop the accept loop first.
  listener->stopping.store(true);
  const std::uint64_t one = 1;
  if (::write(listener->wake.get(), &one, sizeof one) < 0) {
    // An eventfd write only fails on overflow, which a single write cannot cause.
  }
  // From here on nobody adds to or erases from the connection list, which the unlocked loop below
  // depends on.
  if (listener->accept_thread.joinable()) listener->accept_thread.join();
  struct stat st{};
  if (::lstat(listener->path.c_str(), &st) == 0 && st.st_dev == listener->device && st.st_ino == listener->inode) {
    ::unlink(listener->path.c_str());
  }
  // End the connections; their threads close the open handles.
  {
    std::lock_guard lock(listener->mutex);
    for (auto& connection : listener->connections) {
      // shutdown makes a blocked receive or send return, so the thread leaves its loop; closing
      // the descriptor stays that thread's job. An empty fd means the thread has already closed
      // it.
      if (connection->fd) ::shutdown(connection->fd.get(), SHUT_RDWR);
    }
  }
  // Joined without listener->mutex: each thread takes that mutex to close its descriptor, so
  // joining with it held would deadlock.
  for (auto& connection : listener->connections) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  listener->connections.clear();
}

// The caller holds listener.mutex. Joining under it cannot deadlock, because finished is set
// during the thread's last hold of that mutex; what remains for the thread is a counter and a
// wake-up.
void DeviceServer::ReapFinished(Listener& listener) {
  for (auto it = listener.connections.begin(); it != listener.connections.end();) {
    if ((*it)->finished.load()) {
      (*it)->thread.join();
      it = listener.connections.erase(it);
    } else {
      ++it;
    }
  }
}

void DeviceServer::Refuse(int fd) {
  // One header fits any socket buffer; a client that is not reading loses nothing but it.
  const ReplyHeader refusal = protocol::Refusal();
  ::send(fd, &refusal, sizeof refusal, MSG_NOSIGNAL | MSG_DONTWAIT);
  // exchange returns the old value, so a run of refusals gives a single notice. The next
  // connection that is let in clears the flag in AcceptLoop.
  if (!refusing_.exchange(true)) {
    Notify("refusing connections: " + std::to_string(open_connections_.load()) + " are open (limit " +
           std::to_string(connection_limit_) + ")");
  }
}

void DeviceServer::AcceptLoop(Listener& listener) {
  auto pause = std::chrono::milliseconds(0);  // after a failed accept
  bool accept_failing = false;
  for (;;) {
    // While accepting fails, wait out the pause without looking at the
    // listening socket (it stays readable); stop requests still end it.
    pollfd fds[2] = {{listener.wake.get(), POLLIN, 0}, {listener.socket.get(), POLLIN, 0}};
    // During a pause only the wake descriptor is polled. Watching the socket too would return at
    // once for the client still queued there and turn the pause into a busy loop.
    const int watched = pause.count() > 0 ? 1 : 2;
    const int ready = ::poll(fds, static_cast<nfds_t>(watched), pause.count() > 0 ? static_cast<int>(pause.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      std::uint64_t events = 0;
      // Reading resets the eventfd count to zero, so one wake-up may stand for several ended
      // connections. ReapFinished therefore walks the whole list.
      if (::read(listener.wake.get(), &events, sizeof events) < 0) {
        // Nothing to take: another wake-up already took the count.
      }
      // stopping is stored before the wake-up is written, so a stop request is seen here once its
      // wake-up has been read.
      if (listener.stopping.load()) return;
      std::lock_guard lock(listener.mutex);
      ReapFinished(listener);
      if (pause.count() > 0) continue;  // a connection ended: the pause goes on
    }
    if (watched == 2 && fds[1].revents == 0) continue;
    UniqueFd fd(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      const int error = errno;
      // Other errors, such as a client that gave up while queued, concern one connection and go
      // straight back to poll without a new pause.
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors or memory: connections that end give them
        // back. Try again after a pause that grows, never giving up.
        if (!accept_failing) {
          accept_failing = true;
          Notify(std::string("cannot accept connections: ") + std::strerror(error) + "; trying again");
        }
        // Successive failures wait 10, 20, 40, 80, 160 and 320 ms, then stay at 500 because 640 is
        // over the limit. One successful accept sets the pause back to 0.
        pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
      }
      continue;
    }
    pause = std::chrono::milliseconds(0);
    if (accept_failing) {
      accept_failing = false;
      Notify("accepting connections again");
    }
    // A peer that is turned away gets no reply; its descriptor closes as fd goes out of scope.
    if (!PeerAccepted(fd.get(), directory_.scope())) continue;
    std::lock_guard lock(listener.mutex);
    // Reaping comes before the limit test: a joined thread has already lowered open_connections_,
    // so a connection that just ended does not cost the new client its place. The count covers all
    // listeners of the server.
    ReapFinished(listener);
    if (open_connections_.load() >= connection_limit_) {
      Refuse(fd.get());
      continue;
    }
    if (refusing_.exchange(false)) Notify("accepting connections again");
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    Connection& ref = *connection;
    // Raised before the thread starts, since that thread lowers it when it ends. If the thread
    // cannot be started, the catch block takes it back.
    ++open_connections_;
    try {
      // The thread may finish before push_back below, but it needs listener.mutex, held here, to
      // mark itself finished. The Connection is thus in the list before anyone can look for it
      // there.
      connection->thread = std::thread([this, &listener, &ref] { ServeConnection(listener, ref); });
    } catch (const std::system_error&) {
      --open_connections_;
      continue;  // the connection is dropped; the client sees it closed
    }
    listener.connections.push_back(std::move(connection));
  }
}

void DeviceServer::ServeConnection(Listener& listener, Connection& connection) {
  try {
    if (listener.registry) {
      ServeRegistry(connection.fd.get());
    } else {
      ServeDevice(listener, connection.fd.get());
    }
  } catch (...) {
    // Allocation failures end the connection; the client sees it closed.
  }
  {
    // The descriptor goes back at once, not at the next accept.
    std::lock_guard lock(listener.mutex);
    // Closing under the mutex pairs with the fd test in Unpublish, which sees either an open
    // descriptor or an empty one.
    connection.fd.Reset();
    connection.finished.store(true);
  }
  --open_connections_;
  const std::uint64_t one = 1;
  if (::write(listener.wake.get(), &one, sizeof one) < 0) {
    // The count is full of earlier wake-ups: the loop reaps anyway.
  }
}

// Serves one connection, which holds at most one open handle at a time: kCreate opens it, and the
// other operations answer kStatusInvalidHandle without it. Requests run strictly one after
// another, each answered before the next is read.
void DeviceServer::ServeDevice(Listener& listener, int fd) {
  OpenDevice file{listener.name, listener.context};
  bool open = false;
  detail::TransferBuffer buffer(*spares_, max_transfer_);
  detail::RequestInbox inbox(fd);
  // One copy for the whole connection, so the time announced in the Create reply is the one that
  // applies to its later requests.
  const auto timeout = request_timeout_;
  for (;;) {
    RequestHeader request;
    // An idle connection may wait for its next request as long as it likes;
    // once a request has begun, all of it must come within the time-out.
    if (!inbox.Take(&request, 1, detail::kNoDeadline, detail::ReceiveWait::kPollFirst)) break;
    const Clock::time_point arrival = Clock::now();
    if (!inbox.Take(reinterpret_cast<std::uint8_t*>(&request) + 1, sizeof request - 1, arrival + timeout)) break;
    // Checked before any length in the header is used. A request that fails gets its status back
    // and the connection ends, with its payload left unread.
    auto check = protocol::CheckRequest(request, protocol::Endpoint::kDevice, max_transfer_);
    if (!check.ok()) {
      SendReply(fd, request, {check.status, 0}, {}, Clock::now() + timeout);
      break;
    }
    const auto opcode = static_cast<Opcode>(request.opcode);
    std::size_t room = request.payload_length;
    if (opcode == Opcode::kRead) room = request.length;
    // Input and output share one buffer, so it must hold the larger: 16 bytes in and 64 out need
    // 64, and 64 in and 16 out need 64 as well.
    if (opcode == Opcode::kDeviceControl) room = std::max(request.payload_length, request.length);
    // Waiting for room may use half the time-out, which leaves the rest for the payload. With 1000
    // ms, room must come by 500 ms after arrival and the last payload byte by 1000.
    const auto reserved = buffer.Reserve(room, arrival + timeout / 2);
    if (reserved != detail::TransferBuffer::Result::kReady) {
      const NtStatus status =
          reserved == detail::TransferBuffer::Result::kNoRoom ? kStatusInsufficientResources : kStatusNoMemory;
      SendReply(fd, request, {status, 0}, {}, Clock::now() + timeout);
      break;
    }
    if (!inbox.Take(buffer.First(request.payload_length).data(), request.payload_length, arrival + timeout)) break;

    IoStatus result{kStatusInvalidHandle, 0};
    std::span<const std::uint8_t> payload;
    bool last = false;
    switch (opcode) {
      case Opcode::kCreate:
        if (open) {
          result = {kStatusInvalidDeviceState, 0};
        } else {
          result = Guarded([&] { return devices_.Create(file); });
          open = result.Succeeded();
        }
        break;
      case Opcode::kClose:
        if (open) {
          result = Guarded([&] { return devices_.Close(file); });
          // Cleared whatever status the handler gave, so the Close after the loop does not run a
          // second time for this handle.
          open = false;
          last = true;
        }
        break;
      case Opcode::kRead:
        if (open) {
          auto out = buffer.First(request.length);
          result = Guarded([&] { return devices_.Read(file, request.position, out); });
          // The handler's count is capped at the requested length, since first() on a span must
          // not be given more than the span holds.
          result.information = std::min(result.information, request.length);
          payload = out.first(result.information);
        }
        break;
      case Opcode::kWrite:
        if (open) {
          auto in = buffer.First(request.payload_length);
          result = Guarded([&] { return devices_.Write(file, request.position, in); });
          result.information = std::min(result.information, request.payload_length);
        }
        break;
      case Opcode::kDeviceControl:
        if (open) {
          auto system_buffer = buffer.First(room);
          result = Guarded([&] {
            return devices_.DeviceControl(file, request.code, system_buffer, request.payload_length, request.length);
          });
          result.information = std::min(result.information, request.length);
          // Output goes back for every status that NtError does not count as an error, so a status
          // short of full success can still carry data.
          if (!NtError(result.status)) payload = system_buffer.first(result.information);
        }
        break;
      default:
        break;
    }
    // The Create reply tells the client how long a request may take here.
    const std::uint64_t announced = opcode == Opcode::kCreate ? static_cast<std::uint64_t>(timeout.count()) : 0;
    // Sent before Trim, because payload is a view into the buffer. After a Close the reply still
    // goes out, then the loop ends.
    if (!SendReply(fd, request, result, payload, Clock::now() + timeout, announced) || last) break;
    buffer.Trim();
  }
  // When the client disconnects, times out or sends a bad request without a Close, the handler
  // still gets one for the open handle.
  if (open) Guarded([&] { return devices_.Close(file); });
}

// Serves registry queries on one connection until the client leaves, a deadline passes or a header
// fails its check. A query that merely fails is answered with its status, and the connection goes
// on.
void DeviceServer::ServeRegistry(int fd) {
  const auto timeout = request_timeout_;
  for (;;) {
    RequestHeader request;
    // The first byte is read without a deadline so that a client may stay idle; the clock starts
    // once it has arrived.
    if (!detail::ReceiveAll(fd, &request, 1)) return;
    const Clock::time_point arrival = Clock::now();
    if (!detail::ReceiveAll(fd, reinterpret_cast<std::uint8_t*>(&request) + 1, sizeof request - 1,
                            arrival + timeout)) {
      return;
    }
    auto check = protocol::CheckRequest(request, protocol::Endpoint::kRegistry, max_transfer_);
    if (!check.ok()) {
      SendReply(fd, request, {check.status, 0}, {}, Clock::now() + timeout);
      return;
    }
    std::vector<std::uint8_t> in(request.payload_length);
    if (!detail::ReceiveAll(fd, in.data(), in.size(), arrival + timeout)) return;

    // Stays as the answer when a payload does not decode or the opcode has no case below.
    NtStatus status = kStatusInvalidParameter;
    std::vector<std::uint8_t> out;
    try {
      switch (static_cast<Opcode>(request.opcode)) {
        case Opcode::kClassGuidsFromName: {
          std::string name;
          std::vector<ClassGuid> guids;
          if (!protocol::DecodeString(in, name)) break;
          status = registry_.ClassGuidsFromName(name, guids);
          if (NtSuccess(status)) {
            // Replies the client would refuse (over the limits) are not sent.
            out = protocol::EncodeGuidList(guids);
            // The encoded reply is decoded again with the protocol's own decoder, so its limits
            // are tested in one place. The result overwrites guids, which is no longer needed.
            if (!protocol::DecodeGuidList(out, guids)) status = kStatusInternalError;
          }
          break;
        }
        case Opcode::kPresentDevices: {
          ClassGuid guid;
          std::vector<DeviceInfo> devices;
          if (!protocol::DecodeGuid(in, guid)) break;
          status = registry_.PresentDevices(guid, devices);
          if (NtSuccess(status)) {
            // Replies the client would refuse (over the limits) are not sent.
            out = protocol::EncodeDeviceList(devices);
            if (!protocol::DecodeDeviceList(out, devices)) status = kStatusInternalError;
          }
          break;
        }
        case Opcode::kQueryDeviceValue: {
          std::string instance_id;
          std::string value_name;
          RegistryValue value;
          if (!protocol::DecodeValueQuery(in, instance_id, value_name)) break;
          status = registry_.QueryDeviceValue(instance_id, value_name, value);
          if (NtSuccess(status)) {
            // Replies the client would refuse (over the limits) are not sent.
            out = protocol::EncodeValue(value);
            if (!protocol::DecodeValue(out, value)) status = kStatusInternalError;
          }
          break;
        }
        case Opcode::kRestartDevice: {
          std::string instance_id;
          if (!protocol::DecodeString(in, instance_id)) break;
          status = registry_.RestartDevice(instance_id);
          break;
        }
        default:
          break;
      }
    } catch (...) {
      status = kStatusInternalError;
    }
    if (out.size() > protocol::kMaxRegistryPayload) status = kStatusInternalError;
    // A failed query carries its status alone, including when encoding had filled out before a
    // later check failed.
    if (!NtSuccess(status)) out.clear();
    if (!SendReply(fd, request, {status, 0}, out, Clock::now() + timeout)) return;
  }
}

}  // namespace tk::platform
