#include "init_code_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace tk {

namespace {

#ifdef _WIN32
// The path as the system names it; the image is bytes, never text.
std::string HostPath(std::string path) { return path; }
constexpr int kOpenFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
// The path as the system names it, with "\" separators; on this host they
// are directory separators "/".
std::string HostPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC;
#endif

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ReadInitCodeImage(std::vector<uint8_t>& image) {
  const char* directory = std::getenv("RV20836");
  const char* file_name = "rv20836init.bin";
  if (directory == nullptr) {
    directory = std::getenv("TK40912");
    file_name = "tk40912init.bin";
    if (directory == nullptr) return false;
  }
  const std::string path = std::string(directory) + "\\bin\\" + file_name;
  if (path.size() + 1 > kInitCodePathBuffer) return false;

  FileDescriptor file(::open(HostPath(path).c_str(), kOpenFlags));
  if (file.get() < 0) return false;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (static_cast<uint64_t>(status.st_size) > kInitCodeMaxBytes || status.st_size % 4 != 0) return false;
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return false;

  image.assign(static_cast<size_t>(status.st_size), 0);
  size_t done = 0;
  while (done < image.size()) {
    const ssize_t got = ::read(file.get(), image.data() + done, image.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // a short file: the whole image or nothing
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace tk
