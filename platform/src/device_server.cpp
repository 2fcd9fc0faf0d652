// Board host side of the device protocol: listeners, connections, dispatch.
#include "platform/device_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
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

namespace platform {

using detail::UniqueFd;
using protocol::Opcode;
using protocol::ReplyHeader;
using protocol::RequestHeader;

namespace {

// A connection keeps its transfer buffer between requests up to this size,
// so that repeated large transfers do not fault in fresh pages every time.
constexpr std::size_t kKeptBufferSize = 64u << 20;

std::error_code Errno(int value) { return {value, std::generic_category()}; }

bool SendReply(int fd, const RequestHeader& request, IoStatus result, std::span<const std::uint8_t> payload) {
  ReplyHeader reply;
  reply.opcode = request.opcode;
  reply.sequence = request.sequence;
  reply.status = result.status;
  reply.information = result.information;
  reply.payload_length = static_cast<std::uint32_t>(payload.size());
  iovec iov[2] = {{&reply, sizeof reply}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  return detail::SendAll(fd, iov, payload.empty() ? 1 : 2);
}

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
  if (scope.shared_with_group) return true;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid() || credentials.uid == 0;
}

// The per-connection transfer buffer, grown on demand. It is mapped memory:
// its pages are zero and take no memory until bytes land in them, so a
// request that announces a large payload and sends little costs little.
// Never null, so that handlers may pass even an empty span's pointer on.
class TransferBuffer {
 public:
  TransferBuffer() = default;
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;
  ~TransferBuffer() { Free(); }

  bool Reserve(std::size_t size) {
    size = std::max<std::size_t>(size, 1);
    if (size <= capacity_) return true;
    Free();
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(memory);
    capacity_ = size;
    return true;
  }
  std::span<std::uint8_t> First(std::size_t size) { return {data_, size}; }
  void Trim() {
    if (capacity_ > kKeptBufferSize) Free();
  }

 private:
  void Free() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace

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
  UniqueFd wake;
  std::thread accept_thread;
  std::mutex mutex;  // guards connections
  std::list<std::unique_ptr<Connection>> connections;
};

DeviceServer::DeviceServer(DeviceHandler& devices, RegistryHandler& registry)
    : devices_(devices), registry_(registry), max_transfer_(protocol::kMaxTransfer) {}

DeviceServer::~DeviceServer() { Stop(); }

void DeviceServer::SetMaxTransfer(std::uint32_t bytes) { max_transfer_ = std::min(bytes, protocol::kMaxTransfer); }

std::error_code DeviceServer::Start(const DeviceDirectory& directory) {
  if (started_) return std::make_error_code(std::errc::operation_in_progress);
  if (auto error = directory.PrepareForServer()) return error;
  directory_ = directory;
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
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto bind_socket = [&] {
    return ::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  if (!bind_socket()) {
    if (errno != EADDRINUSE) return Errno(errno);
    // A socket file is there: replace it only if nobody listens on it.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      return std::make_error_code(std::errc::file_exists);
    }
    UniqueFd probe(detail::ConnectUnix(path));
    if (probe) return std::make_error_code(std::errc::address_in_use);
    if (::unlink(path.c_str()) != 0 || !bind_socket()) return Errno(errno);
  }
  struct stat st{};
  if (::chmod(path.c_str(), directory_.SocketMode()) != 0 ||
      (directory_.scope().shared_with_group &&
       ::chown(path.c_str(), static_cast<uid_t>(-1), directory_.scope().group) != 0) ||
      ::lstat(path.c_str(), &st) != 0 || ::listen(listener->socket.get(), SOMAXCONN) != 0) {
    std::error_code error = Errno(errno);
    ::unlink(path.c_str());
    return error;
  }
  listener->device = st.st_dev;
  listener->inode = st.st_ino;
  listener->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!listener->wake) {
    std::error_code error = Errno(errno);
    ::unlink(path.c_str());
    return error;
  }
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
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [&](const auto& listener) { return !listener->registry && listener->name == *normalized; });
    if (it == listeners_.end()) return;
    found = std::move(*it);
    listeners_.erase(it);
  }
  Unpublish(std::move(found));
}

void DeviceServer::Stop() {
  std::vector<std::unique_ptr<Listener>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(listeners_);
  }
  for (auto& listener : all) Unpublish(std::move(listener));
  started_ = false;
}

void DeviceServer::Unpublish(std::unique_ptr<Listener> listener) {
  // No new connections: stop the accept loop first.
  const std::uint64_t one = 1;
  if (::write(listener->wake.get(), &one, sizeof one) < 0) {
    // An eventfd write only fails on overflow, which a single write cannot cause.
  }
  if (listener->accept_thread.joinable()) listener->accept_thread.join();
  struct stat st{};
  if (::lstat(listener->path.c_str(), &st) == 0 && st.st_dev == listener->device && st.st_ino == listener->inode) {
    ::unlink(listener->path.c_str());
  }
  // End the connections; their threads close the open handles.
  for (auto& connection : listener->connections) ::shutdown(connection->fd.get(), SHUT_RDWR);
  for (auto& connection : listener->connections) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  listener->connections.clear();
}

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

void DeviceServer::AcceptLoop(Listener& listener) {
  for (;;) {
    pollfd fds[2] = {{listener.socket.get(), POLLIN, 0}, {listener.wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    UniqueFd fd(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // Out of descriptors or memory: give the system a moment instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::usleep(10000);
      }
      continue;
    }
    if (!PeerAccepted(fd.get(), directory_.scope())) continue;
    std::lock_guard lock(listener.mutex);
    ReapFinished(listener);
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    Connection& ref = *connection;
    try {
      connection->thread = std::thread([this, &listener, &ref] { ServeConnection(listener, ref); });
    } catch (const std::system_error&) {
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
  ::shutdown(connection.fd.get(), SHUT_RDWR);
  connection.finished.store(true);
}

void DeviceServer::ServeDevice(Listener& listener, int fd) {
  OpenDevice file{listener.name, listener.context};
  bool open = false;
  TransferBuffer buffer;
  detail::RequestInbox inbox(fd);
  for (;;) {
    RequestHeader request;
    if (!inbox.Take(&request, sizeof request)) break;
    auto check = protocol::CheckRequest(request, protocol::Endpoint::kDevice, max_transfer_);
    if (!check.ok()) {
      SendReply(fd, request, {check.status, 0}, {});
      break;
    }
    const auto opcode = static_cast<Opcode>(request.opcode);
    std::size_t room = request.payload_length;
    if (opcode == Opcode::kRead) room = request.length;
    if (opcode == Opcode::kDeviceControl) room = std::max(request.payload_length, request.length);
    if (!buffer.Reserve(room)) {
      SendReply(fd, request, {kStatusNoMemory, 0}, {});
      break;
    }
    if (!inbox.Take(buffer.First(request.payload_length).data(), request.payload_length)) break;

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
          open = false;
          last = true;
        }
        break;
      case Opcode::kRead:
        if (open) {
          auto out = buffer.First(request.length);
          result = Guarded([&] { return devices_.Read(file, request.position, out); });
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
          if (!NtError(result.status)) payload = system_buffer.first(result.information);
        }
        break;
      default:
        break;
    }
    if (!SendReply(fd, request, result, payload) || last) break;
    buffer.Trim();
  }
  if (open) Guarded([&] { return devices_.Close(file); });
}

void DeviceServer::ServeRegistry(int fd) {
  for (;;) {
    RequestHeader request;
    if (!detail::ReceiveAll(fd, &request, sizeof request)) return;
    auto check = protocol::CheckRequest(request, protocol::Endpoint::kRegistry, max_transfer_);
    if (!check.ok()) {
      SendReply(fd, request, {check.status, 0}, {});
      return;
    }
    std::vector<std::uint8_t> in(request.payload_length);
    if (!detail::ReceiveAll(fd, in.data(), in.size())) return;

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
    if (!NtSuccess(status)) out.clear();
    if (!SendReply(fd, request, {status, 0}, out)) return;
  }
}

}  // namespace platform
