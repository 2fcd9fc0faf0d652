// The run settings of tk40912run: filled once by the option parser and
// read-only afterwards. Texts point into the argument vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/board_lock.h"
#include "tk40912load.h"

namespace tk::run {

constexpr uint32_t kDefaultMemoryAddress = 0x1C000;
constexpr uint32_t kDefaultDumpWords = 0x1000;
constexpr uint32_t kMaxTimeoutMs = 1000000000;

struct RunSettings {
  const char* program_file = nullptr;
  bool dump_before = false;
  bool dump_after = false;
  uint32_t dump_addr = kDefaultMemoryAddress;
  uint32_t dump_words = kDefaultDumpWords;
  uint32_t dump_word_bits = 32;
  bool init_board = true;
  bool run_program = true;
  uint32_t timeout_ms = 0;
  uint32_t board_number = 0;
  bool use_edcl = false;
  uint8_t host_mac[6] = {};
  uint8_t board_mac[6] = {0xEC, 0x17, 0x66, 0x3A, 0x7C, 0x00};
  CoreAddr core = {-1, -1};
  bool return_result = false;
  bool quiet = false;

  const char* recv_file_name = nullptr;
  uint32_t recv_addr = kDefaultMemoryAddress;
  uint32_t recv_size = kDefaultDumpWords;
  const char* recv_sect = nullptr;
  uint32_t recv_disp = 0;

  const char* send_file_name = nullptr;
  uint32_t send_addr = kDefaultMemoryAddress;
  uint32_t send_size = 0;  // 0 = as many words as the file fills
  const char* send_sect = nullptr;
  uint32_t send_disp = 0;

  bool sync_requested = false;
  int32_t sync_value = 0;

  // --lock[=wait|fail] (default $TK40912_LOCK): the run holds its board.
  platform::BoardLockMode lock = platform::BoardLockMode::None;

  const char* report_file = nullptr;  // --report=: the run's JSON report
  const char* trace_file = nullptr;   // --trace=: the run's timeline
  // The words after "--": argv[1..] of an ARM program's main.
  bool arguments_given = false;
  std::vector<std::string> program_arguments;
};

}  // namespace tk::run
