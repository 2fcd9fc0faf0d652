#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "memory_transfer.h"

namespace tk40912::run {
namespace {

// Room for `count` words; at least one, so that a transfer of no words still
// hands the library a valid buffer.
bool Allocate(std::vector<uint32_t>& words, uint64_t count, std::ostream& out) {
  try {
    words.resize(count == 0 ? 1 : count);
    return true;
  } catch (const std::bad_alloc&) {
    out << "ERROR: Insufficient memory!\n";
    return false;
  } catch (const std::length_error&) {
    out << "ERROR: Insufficient memory!\n";
    return false;
  }
}

}  // namespace

bool BinaryReceive(AccessDesc* access, const RunSettings& settings, std::ostream& out) {
  if (!settings.quiet) out << "Start binary dump of memory...\n" << std::flush;
  std::vector<uint32_t> words;
  if (!Allocate(words, settings.recv_size, out)) return false;
  if (PL_ReadMemBlock(access, words.data(), settings.recv_addr, settings.recv_size) != PL_OK) {
    out << "ERROR: Failed read specified range of memory!\n";
    return false;
  }
  std::ofstream file(settings.recv_file_name, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!file) {
    out << "ERROR: Failed open '" << settings.recv_file_name << "' for writing!\n";
    return false;
  }
  file.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(uint64_t{settings.recv_size} * 4));
  file.close();
  return !file.fail();  // a short write must not pass for a complete file
}

bool BinarySend(AccessDesc* access, const RunSettings& settings, std::ostream& out) {
  if (!settings.quiet) out << "Start loading binary file to memory...\n" << std::flush;
  std::ifstream file(settings.send_file_name, std::ios::in | std::ios::binary);
  if (!file) {
    out << "ERROR: Failed open '" << settings.send_file_name << "' for reading!\n";
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  file.seekg(0, std::ios::beg);
  if (end < 0 || !file) return false;
  const uint64_t file_bytes = static_cast<uint64_t>(end);
  const uint64_t file_words = (file_bytes + 3) / 4;
  const uint64_t count = settings.send_size != 0 ? settings.send_size : file_words;
  if (count > file_words) {
    out << "ERROR: Specified file size is greater than real file size!\n";
    return false;
  }
  std::vector<uint32_t> words;
  if (!Allocate(words, count, out)) return false;
  if (count * 4 > file_bytes) {
    out << "WARNING: File size is not multiple of 4 bytes. Added by zeroes.\n";
    words[count - 1] = 0;
  }
  const uint64_t bytes = count * 4 < file_bytes ? count * 4 : file_bytes;
  file.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(bytes));
  // A file that shrank or failed while being read would leave stale words.
  if (static_cast<uint64_t>(file.gcount()) != bytes) return false;
  file.close();
  if (count > UINT32_MAX ||
      PL_WriteMemBlock(access, words.data(), settings.send_addr, static_cast<uint32_t>(count)) != PL_OK) {
    out << "ERROR: Failed write specified range of memory!\n";
    return false;
  }
  return true;
}

}  // namespace tk40912::run
