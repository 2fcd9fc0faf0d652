/*
 * Replaces a file's contents with the given text and, on failure, puts the system's message in
 * reason, which is left untouched on success.
 */
#include "trace/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tk::trace {

bool WriteOutputFile(const std::string& path, std::string_view text, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    reason = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  int failure = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
    failure = errno != 0 ? errno : EIO;
  }
  // The file is closed even after a failed write, whose errno then wins.
  if (std::fclose(file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (failure == 0) return true;
  reason = std::strerror(failure);
  return false;
}

}  // namespace tk::trace
