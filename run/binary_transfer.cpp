/*
 * Copies a range of board memory to a host file and a host file to board memory, each in one block
 * through a buffer of 32-bit words. Both directions check the range against the same limit before
 * they allocate, and report most failures on the given stream as well as by returning false. When
 * receiving, the output file is opened only after the board read has succeeded, so a failed read
 * does not touch it.
 */
#include <cstdint>

#include "host_file.h"
#include "memory_transfer.h"
#include "traced_library.h"

namespace tk::run {

bool BinaryReceive(AccessDesc* access, const RunSettings& settings, std::ostream& out) {
  if (!settings.quiet) out << "Start binary dump of memory...\n" << std::flush;
  if (settings.recv_size > kLargestRangeWords) {
    out << "ERROR: Failed read specified range of memory!\n";
    return false;
  }
  auto words = AllocateWords(settings.recv_size);
  if (!words) {
    out << "ERROR: Insufficient memory!\n";
    return false;
  }
  if (traced::PL_ReadMemBlock(access, words.as<uint32_t>(), settings.recv_addr, settings.recv_size) != PL_OK) {
    out << "ERROR: Failed read specified range of memory!\n";
    return false;
  }
  HostFile file = OpenForWriting(settings.recv_file_name);
  if (!file) {
    out << "ERROR: Failed open '" << settings.recv_file_name << "' for writing!\n";
    return false;
  }
  // A short write must not pass for a complete file.
  const bool written = file.WriteAll(words.data(), uint64_t{settings.recv_size} * 4);
  // Close comes first in the condition so that it runs even after a failed write; its own failure
  // also fails the transfer.
  return file.Close() && written;
}

bool BinarySend(AccessDesc* access, const RunSettings& settings, std::ostream& out) {
  if (!settings.quiet) out << "Start loading binary file to memory...\n" << std::flush;
  uint64_t file_bytes = 0;
  HostFile file = OpenRegularForReading(settings.send_file_name, file_bytes);
  if (!file) {
    out << "ERROR: Failed open '" << settings.send_file_name << "' for reading!\n";
    return false;
  }
  // Rounds up to whole words: 5 bytes make 2 words.
  const uint64_t file_words = (file_bytes + 3) / 4;
  // A size of 0 stands for the whole file.
  const uint64_t count = settings.send_size != 0 ? settings.send_size : file_words;
  if (count > file_words) {
    out << "ERROR: Specified file size is greater than real file size!\n";
    return false;
  }
  if (count > kLargestRangeWords) {
    out << "ERROR: Failed write specified range of memory!\n";
    return false;
  }
  auto words = AllocateWords(count);
  if (!words) {
    out << "ERROR: Insufficient memory!\n";
    return false;
  }
  if (count * 4 > file_bytes) {
    out << "WARNING: File size is not multiple of 4 bytes. Added by zeroes.\n";
    // Cleared before the read, which then fills only the bytes that exist: with 5 bytes and 2
    // words, word 1 keeps zeroes in its last 3 bytes.
    words.as<uint32_t>()[count - 1] = 0;
  }
  const uint64_t bytes = count * 4 < file_bytes ? count * 4 : file_bytes;
  // A file that shrank or failed while being read would leave stale words.
  if (!file.ReadAll(words.data(), bytes)) return false;
  file.Close();
  if (traced::PL_WriteMemBlock(access, words.as<uint32_t>(), settings.send_addr, static_cast<uint32_t>(count)) != PL_OK) {
    out << "ERROR: Failed write specified range of memory!\n";
    return false;
  }
  return true;
}

}  // namespace tk::run
