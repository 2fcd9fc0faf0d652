#include "run_sequence.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "console_text.h"
#include "core_where.h"
#include "fault_record.h"
#include "load_diagnosis.h"
#include "host_io_service.h"
#include "memory_transfer.h"
#include "number_rules.h"
#include "option_parser.h"
#include "platform/standard_streams.h"
#include "platform/tick_count.h"
#include "program_arguments.h"
#include "program_symbols.h"
#include "run_report.h"
#include "run_settings.h"
#include "tk40912/board_map.h"
#include "tk40912load.h"
#include "traced_library.h"

namespace tk::run {
namespace {

constexpr int kExitFailure = 1;
// How often the wait looks at the core's fault record, in passes of 1 ms.
constexpr unsigned kFaultCheckPasses = 10;
// How long a time-out waits for the board to say where the core is.
constexpr uint32_t kWherePatienceMs = 500;

std::string CoreText(const CoreAddr& core) {
  return std::to_string(core.cluster) + "." + std::to_string(core.core);
}

// One line of reason on standard error, beside a message of the run's own.
void TellReason(const std::string& reason) { std::cerr << "tk40912run: " << reason << "\n" << std::flush; }

std::string UpperHex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

class RunSequence {
 public:
  // `trace_refused`: a timeline was asked for and could not be made.
  RunSequence(const RunSettings& settings, std::ostream& out, bool trace_refused)
      : s_(settings), out_(out), trace_refused_(trace_refused) {
    report_.program = s_.program_file;
    if (!s_.use_edcl) report_.board = s_.board_number;
    report_.cluster = s_.core.cluster;
    report_.core = s_.core.core;
    report_.barrier_requested = s_.sync_requested;
    report_.barrier_offered = s_.sync_value;
  }

  // The run, then its timeline and its report when they were asked for.
  int Run() { return FinishOutputs(Steps()); }

 private:
  // A timeline or a report that was asked for and is not wholly written is
  // told, and a run that would exit 0 exits 1, so that a script never takes
  // a missing file for a good one; a code that already tells a failure (or
  // with -x the program's result) stays. The timeline ends first, so that
  // the report holds the code the process exits with.
  int FinishOutputs(int exit_code) {
    std::string error;
    const bool traced = trace::Stop(error);
    if (!traced) TellReason(error);
    if ((!traced || trace_refused_) && exit_code == 0) exit_code = kExitFailure;
    if (s_.report_file == nullptr) return exit_code;
    report_.exit_code = exit_code;
    if (!report_.Write(s_.report_file, error)) {
      TellReason(error);
      if (exit_code == 0) exit_code = kExitFailure;
    }
    return exit_code;
  }

  // The run's hold on its board, taken before anything touches the board.
  bool HoldBoard() {
    if (s_.lock == platform::BoardLockMode::None) return true;
    if (s_.use_edcl) {
      Error("ERROR: Failed lock board!\n");
      TellReason("a board on the debug link cannot be held: --lock needs a board host's device");
      return false;
    }
    std::string error;
    lock_ = platform::BoardLock::Take(
        s_.board_number, s_.lock == platform::BoardLockMode::Wait,
        [](const std::string& held) { TellReason("waiting: " + held); }, error);
    if (lock_) return true;
    Error("ERROR: Failed lock board " + std::to_string(s_.board_number) + "!\n");
    out_ << std::flush;
    TellReason(error);
    return false;
  }

  int Steps() {
    if (!HoldBoard()) return kExitFailure;
    trace::Scope open(kRunSequenceTrack, "open");
    if (!OpenBoard()) return kExitFailure;
    ReportFirmware();
    open.End();
    if (s_.init_board) {
      trace::Scope reset(kRunSequenceTrack, "reset");
      if (traced::PL_ResetBoard(board_) != PL_OK) return FailBoard("ERROR: Failed reset board!\n");
      reset.End();
      trace::Scope init(kRunSequenceTrack, "init");
      if (traced::PL_LoadInitCode(board_) != PL_OK) return FailBoard("ERROR: Failed load init code!\n");
    }
    if (traced::PL_GetAccess(board_, &s_.core, &access_) != PL_OK) {
      return FailBoard("ERROR: Failed access core " + CoreText(s_.core) + "!\n");
    }
    if (s_.dump_before && !TextDump(access_, s_, ".dms", out_)) out_ << "ERROR: Failed create dump of memory!\n";
    if (s_.send_file_name != nullptr && !BinarySend(access_, s_, out_)) {
      return FailAccess("ERROR: Failed copy binary file to board!\n");
    }
    if (s_.run_program) {
      if (int exit_code = 0; !RunProgram(exit_code)) return exit_code;
    }
    if (s_.dump_after && !TextDump(access_, s_, ".dme", out_)) out_ << "ERROR: Failed create dump of memory!\n";
    if (s_.recv_file_name != nullptr && !BinaryReceive(access_, s_, out_)) {
      out_ << "ERROR: Failed create binary dump of memory!\n";
    }
    trace::Scope close(kRunSequenceTrack, "close");
    traced::PL_CloseAccess(access_);
    traced::PL_CloseBoardDesc(board_);
    close.End();
    if (s_.run_program && !s_.quiet) {
      out_ << s_.program_file << " :: Core " << CoreText(s_.core) << " return " << program_result_ << " = 0x"
           << UpperHex(program_result_) << ".\n";
    }
    report_.outcome = "finished";
    if (s_.run_program) report_.result = program_result_;
    return s_.return_result ? static_cast<int>(program_result_) : 0;
  }

  // An error message that ends the run (or only the step, for the caller).
  bool Error(const std::string& message) {
    out_ << message;
    report_.error = message.substr(0, message.find_last_not_of('\n') + 1);
    return false;
  }
  bool OpenBoard() {
    if (s_.use_edcl) {
      if (traced::PL_SetChannelEDCL(s_.host_mac, s_.board_mac) != PL_OK) {
        return Error("ERROR: Failed set channel EDCL!\n");
      }
    } else {
      uint32_t board_count = 0;
      if (traced::PL_GetBoardCount(&board_count) != PL_OK) {
        Error("ERROR: Failed get count of boards!\n");
        out_ << std::flush;
        TellReason(ExplainNoBoardHost());
        return false;
      }
      if (board_count == 0) {
        return Error("ERROR: No boards found!\n");
      }
      if (s_.board_number >= board_count) {
        return Error("ERROR: Invalid board number!\n");
      }
    }
    if (traced::PL_GetBoardDesc(s_.board_number, &board_) != PL_OK) {
      return Error("ERROR: Failed open board " + std::to_string(s_.board_number) + "!\n");
    }
    return true;
  }

  void ReportFirmware() {
    if (s_.use_edcl || s_.quiet) return;
    uint32_t major = 0;
    uint32_t minor = 0;
    if (traced::PL_GetFirmwareVersion(board_, &major, &minor) == PL_OK) {
      out_ << "Firmware v" << major << "." << minor << "\n";
    } else {
      out_ << "WARNING: Failed get firmware version!\n";
    }
  }

  int FailBoard(const std::string& message) {
    Error(message);
    traced::PL_CloseBoardDesc(board_);
    return kExitFailure;
  }

  // Closes the run's descriptors after `message` (none: told already).
  int FailAccess(const std::string& message, const std::string& reason = "") {
    if (!message.empty()) Error(message);
    out_ << std::flush;
    if (!reason.empty()) TellReason(reason);
    traced::PL_CloseAccess(access_);
    traced::PL_CloseBoardDesc(board_);
    return kExitFailure;
  }

  // Loads, starts, serves and waits for the program. False ends the run
  // with `exit_code`.
  bool RunProgram(int& exit_code) {
    exit_code = kExitFailure;
    const std::string load_failed = " :: ERROR: Failed load program into core " + CoreText(s_.core) + "!\n";
    // Refused before anything is written: the library would load it, and
    // the core would fault at once.
    if (const std::optional<std::string> mismatch = ProgramCoreMismatch(s_.program_file, s_.core)) {
      FailAccess(s_.program_file + load_failed, *mismatch);
      return false;
    }
    if (s_.arguments_given && !PassArguments()) return false;
    const uint32_t load_start = platform::TickCount();
    // The time-out counts from the start, which the load makes.
    run_began_ = load_start;
    const uint64_t load_began = trace::On() ? trace::Now() : 0;
    trace::Scope load_step(kRunSequenceTrack, "load");
    const int32_t load = traced::PL_LoadProgramFile(access_, s_.program_file);
    load_step.End();
    TraceProgramLoad(s_.program_file, s_.core, load, load_began);
    report_.load_ms = platform::TickCount() - load_start;
    if (load != PL_OK) {
      std::optional<uint32_t> status;
      if (uint32_t word = 0; load != PL_FILE_ERROR && load != PL_RANGE_ERROR && traced::PL_GetStatus(access_, &word) == PL_OK) {
        status = word;
      }
      const std::string why = ExplainLoadFailure(load, s_.program_file, s_.core, status);
      std::string reason;
      if (load == PL_FILE_ERROR) {
        reason = " :: ERROR: Failed find user program file!\n";
      } else if (load == PL_RANGE_ERROR) {
        reason = " :: ERROR: Invalid user program configuration!\n";
      } else {
        reason = load_failed;
      }
      FailAccess(s_.program_file + reason, why);
      return false;
    }
    // Which start this is: a reset or start of another client changes it.
    run_id_ = ReadRunId(access_, s_.core).value_or(0);
    if (!s_.quiet) out_ << "Start user program on core " << CoreText(s_.core) << "...\n" << std::flush;
    trace::Scope start(kRunSequenceTrack, "start");
    StartService();
    start.End();
    if (s_.sync_requested) {
      trace::Scope barrier(kRunSequenceTrack, "barrier");
      if (!Barrier()) return false;
    }
    trace::Scope finish(kRunSequenceTrack, "finish");
    if (!WaitForFinish()) return false;
    if (traced::PL_GetResult(access_, &program_result_) != PL_OK) {
      FailAccess("ERROR: Failed get program return value!\n");
      return false;
    }
    finish.End();
    trace::Scope stop(kRunSequenceTrack, "stop service");
    StopService();
    return true;
  }

  // The words after "--", where the start code of an ARM program finds them
  // (written before the load, which starts the core at once).
  bool PassArguments() {
    if (s_.core.core >= 0) {
      out_ << "WARNING: A VX program takes no arguments!\n";
      return true;
    }
    const std::optional<std::vector<uint32_t>> words = EncodeArguments(s_.program_file, s_.program_arguments);
    if (!words) {
      FailAccess(std::string(s_.program_file) + " :: ERROR: The program's arguments do not fit the board's " +
                 std::to_string(TK_ARGUMENTS_MAX_BYTES) + " bytes!\n");
      return false;
    }
    if (traced::PL_WriteMemBlock(access_, words->data(), TK_ARGUMENTS_AREA, static_cast<uint32_t>(words->size())) != PL_OK) {
      FailAccess(std::string(s_.program_file) + " :: ERROR: Failed pass the program's arguments to the board!\n");
      return false;
    }
    return true;
  }

  void StartService() {
    if (traced::PL_GetAccess(board_, &s_.core, &service_access_) != PL_OK) {
      service_access_ = nullptr;
      out_ << "WARNING: VX_IO_Service cannot access processor on board!" << std::endl;
      return;
    }
    try {
      service_ = StartHostIoService(s_.program_file, service_access_, out_);
    } catch (...) {
      service_.reset();  // the run goes on without console and file service
    }
  }

  void StopService() {
    if (service_) {
      service_->Stop();
      service_.reset();
    }
    if (service_access_ != nullptr) {
      traced::PL_CloseAccess(service_access_);
      service_access_ = nullptr;
    }
  }

  // The line that tells a core's fault: cause, pc and where in the program.
  std::string FaultLine(const FaultRecord& fault) {
    report_.fault = fault;
    report_.fault_place = LocateCode(s_.program_file, fault.pc);
    const std::string where = DescribePlace(report_.fault_place);
    std::string caller;
    if (tk_fault_names_caller(fault.cause) && fault.address != 0) {
      caller = DescribePlace(LocateCode(s_.program_file, fault.address));
    }
    return std::string(s_.program_file) + " :: ERROR: " + DescribeFault(s_.core, fault, where, caller) + "\n";
  }

  // Whether another client has reset the board or started another program
  // on the core since this run's start (never on a board that does not say).
  bool ResetByOther(AccessDesc* access) {
    if (run_id_ == 0) return false;
    const std::optional<uint32_t> now = ReadRunId(access, s_.core);
    return now && *now != run_id_;
  }
  std::string ResetByOtherLine() const {
    return std::string(s_.program_file) + " :: ERROR: The board was reset by another client!\n";
  }

  // The run's time is up: the message, then where the core was and what it
  // waited for, as the board tells it.
  void TimedOut(AccessDesc* access) {
    Error(std::string(s_.program_file) + " :: ERROR: Timeout for program!\n");
    report_.outcome = "timeout";
    report_.run_ms = platform::TickCount() - run_began_;
    if (const std::optional<CoreWhereRecord> where = AskCoreWhere(board_, access, s_.core, kWherePatienceMs)) {
      CoreWhereRecord told = *where;
      report_.where_place = LocateCode(s_.program_file, told.pc);
      told.wait = RefineWait(told.wait, report_.where_place);
      report_.where = told;
      out_ << s_.program_file << " :: " << DescribeWhere(s_.core, told, DescribePlace(report_.where_place)) << "\n";
    }
    out_ << std::flush;
  }

  // The time left of the run's time-out (0: none was given; at least 1).
  uint32_t TimeLeft() const {
    if (s_.timeout_ms == 0) return 0;
    const uint32_t spent = platform::TickCount() - run_began_;
    return spent < s_.timeout_ms ? s_.timeout_ms - spent : 1;
  }

  // While the barrier waits in the load library, a watcher with an access of
  // its own looks at the core's fault record: a program that faults before
  // its barrier never reaches it, and the wait cannot be cut short, so the
  // watcher tells the fault and ends the process at once.
  class FaultWatch {
   public:
    FaultWatch(RunSequence& run) : run_(run) {
      if (traced::PL_GetAccess(run.board_, &run.s_.core, &access_) != PL_OK) {
        access_ = nullptr;
        return;
      }
      thread_ = std::thread([this] { Watch(); });
    }
    ~FaultWatch() {
      {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
      }
      stopped_.notify_all();
      if (thread_.joinable()) thread_.join();
      if (access_ != nullptr) traced::PL_CloseAccess(access_);
    }

   private:
    void Watch() {
      trace::SetThreadTrack(kFaultWatchTrack);
      // A barrier met at once needs no look at all.
      auto pause = std::chrono::milliseconds(50);
      std::unique_lock<std::mutex> lock(lock_);
      while (!stopped_.wait_for(lock, pause, [this] { return stop_; })) {
        lock.unlock();
        if (const std::optional<FaultRecord> fault = ReadFaultRecord(access_, run_.s_.core)) {
          // The main thread waits in the barrier and leaves the service be.
          run_.StopService();
          run_.Error(run_.FaultLine(*fault));
          run_.report_.outcome = "fault";
          End();
        }
        if (run_.ResetByOther(access_)) {
          run_.StopService();
          run_.Error(run_.ResetByOtherLine());
          End();
        }
        lock.lock();
        pause = std::chrono::milliseconds(kFaultCheckPasses);
      }
    }
    // The barrier cannot be cut short: the process ends here.
    [[noreturn]] void End() {
      run_.out_ << std::flush;
      run_.FinishOutputs(kExitFailure);
      std::fflush(nullptr);
      std::_Exit(kExitFailure);
    }

    RunSequence& run_;
    AccessDesc* access_ = nullptr;
    std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
  };

  // The barrier, within what is left of the run's time-out. False ends the
  // run (the time-out passed; its lines are told).
  bool Barrier() {
    if (!s_.quiet) out_ << "Call barrier synchronization...\n" << std::flush;
    int32_t sync_result = 0;
    int32_t synced = PL_ERROR;
    {
      FaultWatch watch(*this);
      traced::PL_SetTimeout(TimeLeft());
      synced = traced::PL_Sync(access_, s_.sync_value, &sync_result);
    }
    if (synced == PL_TIMEOUT && s_.timeout_ms != 0) {
      StopService();
      TimedOut(access_);
      FailAccess("");
      return false;
    }
    if (synced == PL_OK) report_.barrier_returned = sync_result;
    if (synced != PL_OK) {
      out_ << "ERROR: Failed call barrier synchronization!\n";
      return true;
    }
    out_ << s_.program_file << " :: Barrier synchronization value: " << sync_result << " = 0x"
         << UpperHex(static_cast<uint32_t>(sync_result)) << ".\n";
    return true;
  }

  bool WaitForFinish() {
    const uint32_t start = run_began_;
    for (unsigned pass = 0;; ++pass) {
      uint32_t status = 0;
      if (traced::PL_GetStatus(access_, &status) != PL_OK) {
        FailAccess("ERROR: Failed get program status!\n");
        return false;
      }
      // Another client's reset or start: what the core holds now is not
      // this run's, nor is a result it may report.
      if (((status & 2) || pass % kFaultCheckPasses == 0) && ResetByOther(access_)) {
        StopService();
        FailAccess(ResetByOtherLine());
        report_.run_ms = platform::TickCount() - start;
        return false;
      }
      if (status & 2) {
        report_.run_ms = platform::TickCount() - start;
        return true;
      }
      // A program that stopped on a fault never finishes: tell why and where.
      if (pass % kFaultCheckPasses == 0) {
        if (const std::optional<FaultRecord> fault = ReadFaultRecord(access_, s_.core)) {
          // What the program wrote before its fault comes first.
          StopService();
          FailAccess(FaultLine(*fault));
          report_.outcome = "fault";
          report_.run_ms = platform::TickCount() - start;
          return false;
        }
      }
      if (s_.timeout_ms != 0 && platform::TickCount() - start > s_.timeout_ms) {
        StopService();
        TimedOut(access_);
        FailAccess("");
        return false;
      }
      platform::Sleep(1);
    }
  }

  const RunSettings& s_;
  std::ostream& out_;
  const bool trace_refused_;
  BoardDesc* board_ = nullptr;
  AccessDesc* access_ = nullptr;
  AccessDesc* service_access_ = nullptr;
  std::unique_ptr<HostIoService> service_;
  uint32_t program_result_ = 0;
  std::unique_ptr<platform::BoardLock> lock_;
  uint32_t run_began_ = 0;
  uint32_t run_id_ = 0;
  RunReport report_;
};

}  // namespace

int RunBatchLoader(int argc, char** argv, std::ostream& out) {
  // Before anything is opened: a closed standard stream must not become the
  // board connection, which a program's console would then read or write.
  platform::ReserveStandardStreams();
  try {
    // The GNU habits beside the loader's own command line: --version says
    // the version, --help gives the usage text as a run without arguments
    // does, wherever they stand.
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--version") {
        out << "tk40912run 1.0\n";
        return 0;
      }
    }
    PrintBanner(argc, argv, out);
    RunSettings settings;
    // The board and the lock a scheduler or a suite gave the job, unless
    // the command line says otherwise.
    if (const char* board = std::getenv(platform::kBoardEnv); board != nullptr && *board != '\0') {
      const std::optional<uint32_t> number = ParseUnsigned(board);
      if (!number) {
        out << "ERROR: Invalid board number!\n" << std::flush;
        TellReason(std::string(platform::kBoardEnv) + "=" + board + " is no board number");
        return kExitFailure;
      }
      settings.board_number = *number;
    }
    if (const char* lock = std::getenv(platform::kLockEnv); lock != nullptr && *lock != '\0') {
      const std::optional<platform::BoardLockMode> mode = platform::ParseBoardLockMode(lock);
      if (!mode) {
        out << "ERROR: Invalid lock mode!\n" << std::flush;
        TellReason(std::string(platform::kLockEnv) + "=" + lock + " is none of wait, fail and none");
        return kExitFailure;
      }
      settings.lock = *mode;
    }
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--help") {
        PrintUsage(settings, out);
        return 0;
      }
    }
    switch (ParseCommandLine(argc, argv, settings, out)) {
      case ParseOutcome::ExitSuccess: return 0;
      case ParseOutcome::ExitFailure: return kExitFailure;
      case ParseOutcome::Run: break;
    }
    std::string trace_file = settings.trace_file != nullptr ? settings.trace_file : "";
    if (const char* directory = std::getenv(kTraceDirectoryVariable); trace_file.empty() && directory != nullptr) {
      trace_file = LoaderTraceFile(directory);
    }
    // A run without its timeline is still a run: the reason goes beside
    // it, and the run exits 1 as it does for a timeline it could not finish.
    bool trace_refused = false;
    if (std::string error; !trace_file.empty() && !StartLoaderTrace(trace_file.c_str(), settings.core, error)) {
      TellReason(error);
      trace_refused = true;
    }
    return RunSequence(settings, out, trace_refused).Run();
  } catch (...) {
    out << "ERROR: Unhandled exception!\n" << std::flush;
    return kExitFailure;
  }
}

}  // namespace tk::run
