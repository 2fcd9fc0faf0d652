// The exports of libtk40912io: a host I/O service per served core, each with
// its own streams, directory and environment. No exception leaves them.
#include <fcntl.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "access_memory.h"
#include "descriptor_stream.h"
#include "exchange_sections.h"
#include "service_thread.h"
#include "tk40912/rpc.h"
#include "tk40912io.h"

extern char** environ;

using namespace tk;

namespace {

thread_local std::string t_last_error;

int32_t Fail(int32_t code, std::string text) {
  t_last_error = std::move(text);
  return code;
}

// Owns one host descriptor; -1 is none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A copy of the caller's descriptor above the standard ones, or none for
// IO_NONE; false when `fd` is not open.
bool Duplicate(int fd, Descriptor& out) {
  if (fd == IO_NONE) return true;
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return false;
  out = Descriptor(copy);
  return true;
}

std::vector<std::string> Environment(const char* const* entries) {
  std::vector<std::string> copy;
  for (const char* const* entry = entries; *entry != nullptr; ++entry) copy.emplace_back(*entry);
  return copy;
}

}  // namespace

// One running service. The thread is stopped first, before anything it
// uses goes.
struct IO_Service {
  // The claim the service holds on its program's status block, and where.
  std::uint32_t claim = 0;
  std::uint32_t claim_address = 0;
  Descriptor input, console, errors, directory;
  std::unique_ptr<platform::HostCalls> host;
  std::unique_ptr<hostio::BoardMemory> memory;
  // The streams' wait gives up with the service's stop, which lives in the
  // thread object; it is made first and started last.
  hostio::ServiceThread thread;
  std::optional<hostio::DescriptorStreamBuffer> console_buffer, errors_buffer;
  std::optional<std::ostream> console_stream, errors_stream;

  ~IO_Service() {
    thread.Stop();
    // Flushed before the thread object goes: the buffers look at its stop.
    console_stream.reset();
    errors_stream.reset();
    console_buffer.reset();
    errors_buffer.reset();
  }
};

namespace {

// The services of this process that run, with their claims: a handle that
// is not here (stopped already, or never one) is refused, not freed again.
std::mutex g_services_lock;
std::map<IO_Service*, std::uint32_t>& Services() {
  static std::map<IO_Service*, std::uint32_t> services;
  return services;
}

// A claim word of this process: its id above, a count below (never 0).
std::uint32_t NewClaim() {
  static std::atomic<std::uint32_t> count{0};
  const std::uint32_t low = (count.fetch_add(1) % 1023u) + 1u;
  return (static_cast<std::uint32_t>(::getpid()) << 10) | low;
}

// Whether `claim`, read from a program's status block, names a service that
// still runs: one of this process's, or one of a process that is alive.
bool ClaimHeld(std::uint32_t claim) {
  if (claim == 0) return false;
  const pid_t owner = static_cast<pid_t>(claim >> 10);
  if (owner != ::getpid()) return owner > 0 && (::kill(owner, 0) == 0 || errno == EPERM);
  for (const auto& [service, held] : Services()) {
    if (held == claim) return true;
  }
  return false;
}

int32_t Start(AccessDesc* access, const char* program_file, const IO_Options* given, IO_Service** service) {
  const IO_Options options = given != nullptr ? *given : IO_Options{};
  auto made = std::make_unique<IO_Service>();
  const struct {
    int fd;
    int fallback;
    Descriptor& copy;
    const char* what;
  } streams[] = {{options.input, 0, made->input, "input"},
                 {options.console, 1, made->console, "console"},
                 {options.errors, 2, made->errors, "errors"}};
  for (const auto& stream : streams) {
    const int fd = stream.fd == 0 ? stream.fallback : stream.fd;
    if (!Duplicate(fd, stream.copy)) {
      return Fail(IO_INVALID_ARGUMENT, std::string("the ") + stream.what + " descriptor " + std::to_string(fd) +
                                           " is not open: " + std::strerror(errno));
    }
  }
  const char* directory = options.directory != nullptr ? options.directory : ".";
  made->directory = Descriptor(::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (made->directory.fd() < 0) {
    return Fail(IO_DIRECTORY_ERROR,
                std::string("the directory ") + directory + " cannot be opened: " + std::strerror(errno));
  }

  made->errors_buffer.emplace(made->errors.fd(), made->thread.stop_flag());
  made->errors_stream.emplace(&*made->errors_buffer);
  std::optional<hostio::RingLayout> layout;
  try {
    layout = hostio::FindExchangeSections(program_file, *made->errors_stream);
  } catch (const std::exception& error) {  // ELF_ERROR among them
    return Fail(IO_PROGRAM_ERROR, std::string(program_file) + " cannot be read as a program: " + error.what());
  }
  if (!layout) {
    return Fail(IO_NO_EXCHANGE, std::string(program_file) +
                                    " has no exchange areas for the host I/O service: it asks the host nothing");
  }

  // One service per program: a second one would carry out every request again.
  made->memory = std::make_unique<hostio::AccessMemory>(access);
  made->claim_address = layout->status_addr + TK_RPC_SERVED_BY * layout->unit;
  std::uint32_t held = 0;
  if (!made->memory->Read(made->claim_address, &held, 1)) {
    return Fail(IO_INVALID_ARGUMENT, "the program's status block cannot be read through the access descriptor");
  }
  std::lock_guard<std::mutex> guard(g_services_lock);
  if (ClaimHeld(held)) {
    return Fail(IO_INVALID_ARGUMENT, std::string("the core of ") + program_file +
                                         " has a host I/O service already (of process " +
                                         std::to_string(held >> 10) + "); stop it first");
  }
  made->claim = NewClaim();
  if (!made->memory->Write(made->claim_address, &made->claim, 1)) {
    return Fail(IO_INVALID_ARGUMENT, "the program's status block cannot be written through the access descriptor");
  }

  platform::HostCallsSetup setup;
  setup.input = made->input.fd();
  setup.console = made->console.fd();
  setup.errors = made->errors.fd();
  setup.directory = made->directory.fd();
  setup.environment = Environment(options.environment != nullptr ? options.environment : environ);
  made->host = platform::MakeHostCalls(std::move(setup));
  made->console_buffer.emplace(made->console.fd(), made->thread.stop_flag());
  made->console_stream.emplace(&*made->console_buffer);
  made->thread.Start(*made->memory, *layout,
                     hostio::ServiceStreams{&*made->console_stream, &*made->errors_stream, made->host.get()});
  Services().emplace(made.get(), made->claim);
  *service = made.release();
  return IO_OK;
}

}  // namespace

extern "C" {

IO_API int32_t IO_StartService(AccessDesc* access, const char* program_file, const IO_Options* options,
                               IO_Service** service) {
  if (service != nullptr) *service = nullptr;
  if (access == nullptr) return Fail(IO_INVALID_ARGUMENT, "no access descriptor (null)");
  if (program_file == nullptr) return Fail(IO_INVALID_ARGUMENT, "no program file (null)");
  if (service == nullptr) return Fail(IO_INVALID_ARGUMENT, "no place for the service (null)");
  try {
    return Start(access, program_file, options, service);
  } catch (const std::exception& error) {
    return Fail(IO_SYSTEM_ERROR, std::string("the service cannot be started: ") + error.what());
  } catch (...) {
    return Fail(IO_SYSTEM_ERROR, "the service cannot be started");
  }
}

IO_API int32_t IO_StopService(IO_Service* service) {
  if (service == nullptr) return Fail(IO_INVALID_ARGUMENT, "no service (null)");
  {
    // Taken out under the lock: of two stops of one service, one stops it.
    std::lock_guard<std::mutex> guard(g_services_lock);
    if (Services().erase(service) == 0) {
      return Fail(IO_INVALID_ARGUMENT, "not a running service (stopped already, or never started)");
    }
  }
  const bool failed = service->thread.Stop();
  // The claim goes with the service, unless a new program's load cleared it.
  std::uint32_t held = 0;
  if (service->memory->Read(service->claim_address, &held, 1) && held == service->claim) {
    const std::uint32_t none = 0;
    service->memory->Write(service->claim_address, &none, 1);
  }
  delete service;
  if (failed) return Fail(IO_SERVICE_FAILED, "an error ended the service early; its message went to the error stream");
  return IO_OK;
}

IO_API const char* IO_LastError(void) { return t_last_error.c_str(); }

IO_API int32_t IO_GetVersion(uint32_t* major, uint32_t* minor) {
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 0;
  return IO_OK;
}

}  // extern "C"
