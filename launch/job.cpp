#include "job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_lines.h"
#include "core_where.h"
#include "fault_record.h"
#include "job_report.h"
#include "load_diagnosis.h"
#include "places.h"
#include "platform/tick_count.h"
#include "program_arguments.h"
#include "program_symbols.h"
#include "tk40912/board_map.h"
#include "tk40912/shared_region.h"
#include "tk40912io.h"
#include "tk40912load.h"
#include "traced_library.h"

namespace tk::launch {

std::atomic<bool> gInterrupted{false};

namespace {

constexpr int kExitFailure = 1;
// How long an ended job waits for a core to say where it is.
constexpr std::uint32_t kWherePatienceMs = 500;
// The wait's passes: quick at first, for short jobs, then slower, so that a
// job of long computations costs its host next to nothing (a pass reads all
// 21 blocks at once, 2.6 KiB): 1 ms for the first 0.1 s, 10 ms up to about
// 1 s, then 50 ms, which a job that long hardly notices at its end.
struct PassStep {
  unsigned passes;  // passes of this length, before the next step
  std::uint32_t ms;
};
constexpr PassStep kPassSteps[] = {{100, 1}, {90, 10}, {0, 50}};

std::uint32_t PassMs(unsigned pass) {
  for (const PassStep& step : kPassSteps) {
    if (step.passes == 0 || pass < step.passes) return step.ms;
    pass -= step.passes;
  }
  return kPassSteps[std::size(kPassSteps) - 1].ms;
}
// The exchange blocks of all 21 cores, read as one block each pass.
constexpr std::uint32_t kBlocksBegin = TK_EXCHANGE_CENTRAL;
constexpr std::uint32_t kBlocksWords = (TK_EXCHANGE_CLUSTER0 + TK_EXCHANGE_CLUSTER_STRIDE * TK_CLUSTERS - kBlocksBegin) / 4;
static_assert(TK_EXCHANGE_CLUSTER0 + TK_EXCHANGE_CLUSTER_STRIDE * (TK_CLUSTERS - 1) +
                  TK_EXCHANGE_BLOCK_SIZE * (1 + TK_VX_CORES_PER_CLUSTER) ==
              kBlocksBegin + 4 * kBlocksWords);

// One core of the job and what the job holds for it.
struct CoreSlot {
  CoreRecord record;
  AccessDesc* access = nullptr;          // loads, results, where
  AccessDesc* service_access = nullptr;  // the service's own
  IO_Service* service = nullptr;
  std::uint32_t run_id = 0;
  int output_file = -1;  // --output-dir
  int console = -1;      // what the service writes the program's console to
  int errors = -1;       // and its own messages
};

class Job {
 public:
  explicit Job(const LaunchSettings& settings) : s_(settings) {
    for (const JobPart& part : s_.parts) {
      for (const CoreAddr& core : part.cores) {
        CoreSlot slot;
        slot.record.core = core;
        slot.record.place = PlaceText(core);
        slot.record.program = part.program;
        slots_.push_back(std::move(slot));
      }
    }
  }

  ~Job() { Release(); }

  // The job, then its timeline and its report. One that was asked for and
  // is not wholly written is told, and a job that would exit 0 exits 1; a
  // code that already tells a failure (or a core's result) stays. The
  // timeline ends first, so that the report holds the code the process
  // exits with.
  int Run() {
    const bool trace_refused = !StartTrace();
    int exit_code = Steps();
    std::string error;
    const bool traced = trace::Stop(error);
    if (!traced) Say("tk40912launch: " + error + "\n", 2);
    if ((!traced || trace_refused) && exit_code == 0) exit_code = kExitFailure;
    job_.exit_code = exit_code;
    for (const CoreSlot& slot : slots_) job_.cores.push_back(slot.record);
    if (!s_.report_file.empty() && !WriteReport(job_, s_.report_file, error)) {
      Say("tk40912launch: " + error + "\n", 2);
      if (exit_code == 0) exit_code = kExitFailure;
    }
    return exit_code;
  }

 private:
  void Say(const std::string& text, int target = 1) { console_.Print(text, target); }

  // The job's timeline, when asked for; false when it cannot be made (the
  // job still runs, with the reason beside it).
  bool StartTrace() {
    if (s_.trace_file.empty()) return true;
    std::string error;
    if (!trace::Start(s_.trace_file, "tk40912launch", error)) {
      Say("tk40912launch: " + error + "\n", 2);
      return false;
    }
    trace::SetThreadTrack(run::kRunSequenceTrack);
    trace::NameTrack(run::kRunSequenceTrack, "tk40912launch: job");
    return true;
  }

  int Fail(const std::string& message, const std::string& reason = "") {
    Say(message);
    if (!reason.empty()) Say("tk40912launch: " + reason + "\n", 2);
    job_.error = message.substr(0, message.find_last_not_of('\n') + 1);
    job_.outcome = "error";
    return kExitFailure;
  }

  int Steps() {
    // Every program is checked against its core before anything is written.
    for (const CoreSlot& slot : slots_) {
      const std::string& program = slot.record.program;
      if (const std::optional<std::string> refusal = run::ProgramRefusal(program.c_str(), slot.record.core)) {
        return Fail(program + " :: ERROR: Failed load program into core " + slot.record.place + "!\n", *refusal);
      }
      if (s_.arguments_given && slot.record.core.core < 0 &&
          !run::EncodeArguments(program, s_.program_arguments)) {
        return Fail(program + " :: ERROR: The program's arguments do not fit the board's " +
                    std::to_string(TK_ARGUMENTS_MAX_BYTES) + " bytes!\n");
      }
    }
    if (!PrepareConsoles()) return kExitFailure;
    if (!HoldBoard()) return kExitFailure;
    if (!OpenBoard()) return kExitFailure;
    if (s_.init_board) {
      if (run::traced::PL_ResetBoard(board_) != PL_OK) return Fail("ERROR: Failed reset board!\n");
      if (run::traced::PL_LoadInitCode(board_) != PL_OK) return Fail("ERROR: Failed load init code!\n");
      // A reset leaves the shared region as the last job left it: the job
      // starts with it all zero.
      const std::vector<std::uint32_t> zeros(TK_SHARED_REGION_LENGTH / 4, 0);
      if (run::traced::PL_WriteMemBlock(blocks_, zeros.data(), TK_SHARED_REGION,
                                        static_cast<std::uint32_t>(zeros.size())) != PL_OK) {
        return Fail("ERROR: Failed clear the shared region!\n");
      }
    }
    for (CoreSlot* slot : StartOrder()) {
      if (!Load(*slot)) {
        StopCores();
        return kExitFailure;
      }
    }
    return Wait();
  }

  // Lines of each core after its place, or one file per core.
  bool PrepareConsoles() {
    if (!s_.output_dir.empty()) ::mkdir(s_.output_dir.c_str(), 0777);
    for (CoreSlot& slot : slots_) {
      const std::string prefix = "[" + slot.record.place + "] ";
      if (!s_.output_dir.empty()) {
        const std::string path = s_.output_dir + "/" + slot.record.place + ".txt";
        slot.output_file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (slot.output_file < 0) {
          Fail("ERROR: Failed create output file " + path + "!\n", path + ": " + std::strerror(errno));
          return false;
        }
        slot.console = slot.output_file;
      } else {
        slot.console = console_.AddSource(prefix, STDOUT_FILENO);
      }
      slot.errors = console_.AddSource(prefix, STDERR_FILENO);
    }
    console_.Start();
    return true;
  }

  // The job's hold on its board, taken before anything touches the board.
  bool HoldBoard() {
    if (s_.lock == platform::BoardLockMode::None) return true;
    if (s_.use_edcl) {
      Fail("ERROR: Failed lock board!\n", "a board on the debug link cannot be held: --lock needs a board host's device");
      return false;
    }
    std::string error;
    lock_ = platform::BoardLock::Take(
        s_.board_number, s_.lock == platform::BoardLockMode::Wait,
        [this](const std::string& held) { Say("tk40912launch: waiting: " + held + "\n", 2); }, error);
    if (lock_) return true;
    Fail("ERROR: Failed lock board " + std::to_string(s_.board_number) + "!\n", error);
    return false;
  }

  bool OpenBoard() {
    if (s_.use_edcl) {
      if (run::traced::PL_SetChannelEDCL(s_.host_mac, s_.board_mac) != PL_OK) {
        Fail("ERROR: Failed set channel EDCL!\n");
        return false;
      }
    } else {
      std::uint32_t count = 0;
      if (run::traced::PL_GetBoardCount(&count) != PL_OK) {
        Fail("ERROR: Failed get count of boards!\n", run::ExplainNoBoardHost());
        return false;
      }
      if (count == 0) {
        Fail("ERROR: No boards found!\n");
        return false;
      }
      if (s_.board_number >= count) {
        Fail("ERROR: Invalid board number!\n");
        return false;
      }
      job_.board = s_.board_number;
    }
    if (run::traced::PL_GetBoardDesc(s_.board_number, &board_) != PL_OK) {
      board_ = nullptr;
      Fail("ERROR: Failed open board " + std::to_string(s_.board_number) + "!\n");
      return false;
    }
    CoreAddr central;
    central.cluster = -1;
    central.core = -1;
    if (run::traced::PL_GetAccess(board_, &central, &blocks_) != PL_OK) {
      blocks_ = nullptr;
      Fail("ERROR: Failed access core -1.-1!\n");
      return false;
    }
    return true;
  }

  std::vector<CoreSlot*> StartOrder() {
    std::vector<CoreSlot*> order;
    for (CoreSlot& slot : slots_) order.push_back(&slot);
    if (s_.start_order == StartOrder::AsGiven) return order;
    const bool central_first = s_.start_order == StartOrder::CentralFirst;
    std::stable_sort(order.begin(), order.end(), [central_first](const CoreSlot* a, const CoreSlot* b) {
      const bool a_central = a->record.core.cluster < 0;
      const bool b_central = b->record.core.cluster < 0;
      return central_first ? a_central && !b_central : !a_central && b_central;
    });
    return order;
  }

  bool Load(CoreSlot& slot) {
    const std::string& program = slot.record.program;
    const CoreAddr& core = slot.record.core;
    const std::string failed = program + " :: ERROR: Failed load program into core " + slot.record.place + "!\n";
    if (run::traced::PL_GetAccess(board_, &core, &slot.access) != PL_OK) {
      slot.access = nullptr;
      Fail("ERROR: Failed access core " + slot.record.place + "!\n");
      return false;
    }
    if (s_.arguments_given && core.core < 0) {
      const std::optional<std::vector<std::uint32_t>> words = run::EncodeArguments(program, s_.program_arguments);
      if (!words || run::traced::PL_WriteMemBlock(slot.access, words->data(), TK_ARGUMENTS_AREA,
                                                  static_cast<std::uint32_t>(words->size())) != PL_OK) {
        Fail(program + " :: ERROR: Failed pass the program's arguments to the board!\n");
        return false;
      }
    }
    const int32_t load = run::traced::PL_LoadProgramFile(slot.access, program.c_str());
    if (load != PL_OK) {
      std::optional<std::uint32_t> status;
      if (std::uint32_t word = 0; load != PL_FILE_ERROR && load != PL_RANGE_ERROR &&
                                  run::traced::PL_GetStatus(slot.access, &word) == PL_OK) {
        status = word;
      }
      Fail(failed, run::ExplainLoadFailure(load, program.c_str(), core, status));
      return false;
    }
    slot.record.outcome = CoreOutcome::Running;
    slot.run_id = run::ReadRunId(slot.access, core).value_or(0);
    StartService(slot);
    return true;
  }

  void StartService(CoreSlot& slot) {
    IO_Options options{};
    const bool reads = s_.stdin_core && s_.stdin_core->cluster == slot.record.core.cluster &&
                       s_.stdin_core->core == slot.record.core.core;
    options.input = reads ? 0 : IO_NONE;
    options.console = slot.console >= 0 ? slot.console : IO_NONE;
    options.errors = slot.errors >= 0 ? slot.errors : IO_NONE;
    if (run::traced::PL_GetAccess(board_, &slot.record.core, &slot.service_access) != PL_OK) {
      slot.service_access = nullptr;
      Say("WARNING: Core " + slot.record.place + "'s console and files cannot be served!\n");
    } else {
      const int32_t started = IO_StartService(slot.service_access, slot.record.program.c_str(), &options, &slot.service);
      if (started != IO_OK) {
        slot.service = nullptr;
        // A program that asks the host nothing needs no service.
        if (started != IO_NO_EXCHANGE) Say("WARNING: " + slot.record.place + ": " + IO_LastError() + "\n", 2);
        run::traced::PL_CloseAccess(slot.service_access);
        slot.service_access = nullptr;
      }
    }
    // The service holds its own copies.
    CloseConsoleEnds(slot);
  }

  void CloseConsoleEnds(CoreSlot& slot) {
    if (slot.console >= 0 && slot.console != slot.output_file) ::close(slot.console);
    if (slot.errors >= 0) ::close(slot.errors);
    slot.console = slot.errors = -1;
  }

  // The wait for every core: one read of all exchange blocks per pass.
  int Wait() {
    const std::uint32_t began = platform::TickCount();
    std::vector<std::uint32_t> words(kBlocksWords);
    for (unsigned pass = 0;; ++pass) {
      if (run::traced::PL_ReadMemBlock(blocks_, words.data(), kBlocksBegin, kBlocksWords) != PL_OK) {
        StopCores();
        return Fail("ERROR: Failed get program status!\n");
      }
      bool running = false;
      for (CoreSlot& slot : slots_) {
        if (slot.record.outcome != CoreOutcome::Running) continue;
        const std::uint32_t* block =
            words.data() + (tk_exchange_block_address(slot.record.core.cluster, slot.record.core.core) - kBlocksBegin) / 4;
        if (slot.run_id != 0 && block[TK_XB_RUN_ID / 4] != slot.run_id) {
          StopServices();
          StopCores();
          return Fail(slot.record.program + " :: ERROR: The board was reset by another client!\n");
        }
        if (const std::optional<run::FaultRecord> fault = run::DecodeFaultRecord(block + TK_XB_FAULT_TAG / 4)) {
          return Faulted(slot, *fault);
        }
        if ((block[TK_XB_STATUS / 4] & TK_STATUS_FINISHED) != 0) {
          std::uint32_t result = 0;
          if (run::traced::PL_GetResult(slot.access, &result) == PL_OK) slot.record.result = result;
          slot.record.outcome = CoreOutcome::Finished;
          continue;
        }
        running = true;
      }
      if (!running) return Finished();
      if (gInterrupted.load()) return Ended(CoreOutcome::Interrupted, "ERROR: Job interrupted!\n", "interrupted");
      if (s_.timeout_ms != 0 && platform::TickCount() - began > s_.timeout_ms) {
        return Ended(CoreOutcome::TimeOut, "ERROR: Timeout for job!\n", "timeout");
      }
      platform::Sleep(PassMs(pass));
    }
  }

  int Finished() {
    StopServices();
    job_.outcome = "finished";
    if (!s_.quiet) {
      for (const CoreSlot& slot : slots_) Say(SummaryLine(slot.record) + "\n");
    }
    if (!s_.return_result) return 0;
    for (const CoreSlot& slot : slots_) {
      if (slot.record.result && *slot.record.result != 0) return static_cast<int>(*slot.record.result & 0xFF);
    }
    return 0;
  }

  int Faulted(CoreSlot& slot, const run::FaultRecord& fault) {
    // What the cores wrote before comes first.
    StopServices();
    slot.record.outcome = CoreOutcome::Fault;
    slot.record.fault = fault;
    const char* program = slot.record.program.c_str();
    slot.record.fault_place = run::LocateCode(program, fault.pc);
    std::string caller;
    if (tk_fault_names_caller(fault.cause) && fault.address != 0) {
      caller = run::DescribePlace(run::LocateCode(program, fault.address));
    }
    const std::string line = slot.record.program + " :: ERROR: " +
                             run::DescribeFault(slot.record.core, fault, run::DescribePlace(slot.record.fault_place), caller) +
                             "\n";
    Say(line);
    job_.error = line.substr(0, line.size() - 1);
    StopCores();
    Summary();
    job_.outcome = "fault";
    return kExitFailure;
  }

  // A time-out or an interrupt: where every core still running was, then
  // the job stops.
  int Ended(CoreOutcome outcome, const std::string& message, const char* word) {
    StopServices();
    Say(message);
    job_.error = message.substr(0, message.size() - 1);
    for (CoreSlot& slot : slots_) {
      if (slot.record.outcome != CoreOutcome::Running) continue;
      slot.record.outcome = outcome;
      std::optional<run::CoreWhereRecord> where =
          run::AskCoreWhere(board_, slot.access, slot.record.core, kWherePatienceMs);
      if (!where) continue;
      slot.record.where_place = run::LocateCode(slot.record.program.c_str(), where->pc);
      where->wait = run::RefineWait(where->wait, slot.record.where_place);
      slot.record.where = where;
      Say(slot.record.program + " :: " +
          run::DescribeWhere(slot.record.core, *where, run::DescribePlace(slot.record.where_place)) + "\n");
    }
    StopCores();
    Summary();
    job_.outcome = word;
    return kExitFailure;
  }

  void Summary() {
    if (s_.quiet) return;
    for (const CoreSlot& slot : slots_) Say(SummaryLine(slot.record) + "\n");
  }

  // Every service answers what its program asked and ends; then the last
  // lines of the consoles are out.
  void StopServices() {
    for (CoreSlot& slot : slots_) {
      // A core never loaded never had a service: its ends close here.
      CloseConsoleEnds(slot);
      if (slot.service != nullptr) IO_StopService(slot.service);
      slot.service = nullptr;
      if (slot.service_access != nullptr) run::traced::PL_CloseAccess(slot.service_access);
      slot.service_access = nullptr;
    }
    console_.Finish();
  }

  // The job's cores stop with it: a reset stops every core of the board,
  // which the job may do only when it reset the board itself.
  void StopCores() {
    StopServices();
    if (s_.init_board && board_ != nullptr) run::traced::PL_ResetBoard(board_);
  }

  void Release() {
    StopServices();
    for (CoreSlot& slot : slots_) {
      if (slot.access != nullptr) run::traced::PL_CloseAccess(slot.access);
      slot.access = nullptr;
      if (slot.output_file >= 0) ::close(slot.output_file);
      slot.output_file = -1;
    }
    if (blocks_ != nullptr) run::traced::PL_CloseAccess(blocks_);
    blocks_ = nullptr;
    if (board_ != nullptr) run::traced::PL_CloseBoardDesc(board_);
    board_ = nullptr;
  }

  const LaunchSettings& s_;
  std::vector<CoreSlot> slots_;
  ConsoleLines console_;
  std::unique_ptr<platform::BoardLock> lock_;
  BoardDesc* board_ = nullptr;
  AccessDesc* blocks_ = nullptr;  // the central core's: reads every exchange block
  JobRecord job_;
};

}  // namespace

int RunJob(const LaunchSettings& settings) {
  try {
    return Job(settings).Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tk40912launch: %s\n", error.what());
    return kExitFailure;
  } catch (...) {
    std::fprintf(stderr, "tk40912launch: unexpected error\n");
    return kExitFailure;
  }
}

}  // namespace tk::launch
