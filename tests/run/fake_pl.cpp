// A scripted stand-in for libtk40912load.so, put in place of the real one by
// LD_LIBRARY_PATH in the batch loader's tests.
//
// TK_FAKE_PL_SCRIPT: "Name=step|step|...;Name=..." where a step is
//   "rc[:v1[,v2]]": the call's return code and the values it stores. Each call
//   of a function takes the next step; the last step repeats.
// TK_FAKE_PL_LOG: file that gets one line per call.
// TK_FAKE_PL_MEMORY: file whose words PL_ReadMemBlock returns (then zeros).
// TK_FAKE_PL_WRITTEN: file that collects the words PL_WriteMemBlock gets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tk40912load.h"

namespace {

// Answers the loader's library calls from a script in the environment and records them. Apart from
// PL_GetVersion, each exported function turns its arguments into text and goes through Call, which
// logs the line, picks the function's next step and returns it; the function then copies the
// step's values to its output parameters. The script is parsed once, at the first such call, and
// holds a position per function name, so the number of earlier calls decides the answer. The mutex
// in Call covers both the log and those positions.
struct Step {
  int32_t rc = 0;
  std::vector<int64_t> values;
};

struct Script {
  std::map<std::string, std::vector<Step>> steps;
  std::map<std::string, size_t> calls;
};

std::mutex g_mutex;

// "0:1,0|-1" gives two steps: return code 0 with the values 1 and 0, then return code -1 with
// none. Base 0 accepts decimal and 0x numbers and reads a leading zero as octal; text that is no
// number becomes 0.
std::vector<Step> ParseSteps(const std::string& text) {
  std::vector<Step> steps;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, '|')) {
    Step step;
    const size_t colon = item.find(':');
    // Without a colon find returns npos, and substr(0, npos) is the whole item.
    step.rc = static_cast<int32_t>(std::strtol(item.substr(0, colon).c_str(), nullptr, 0));
    if (colon != std::string::npos) {
      std::stringstream values(item.substr(colon + 1));
      std::string value;
      while (std::getline(values, value, ',')) step.values.push_back(std::strtoll(value.c_str(), nullptr, 0));
    }
    steps.push_back(step);
  }
  return steps;
}

// The defaults go in first: one board, firmware 1.0, status 2. A script entry then replaces the
// whole list of its function rather than adding to it. The result is returned by reference because
// Call advances the positions in it.
Script& GetScript() {
  static Script script = [] {
    Script s;
    s.steps["PL_GetBoardCount"] = ParseSteps("0:1");
    s.steps["PL_GetFirmwareVersion"] = ParseSteps("0:1,0");
    s.steps["PL_GetStatus"] = ParseSteps("0:2");
    if (const char* text = std::getenv("TK_FAKE_PL_SCRIPT")) {
      std::stringstream stream(text);
      std::string entry;
      while (std::getline(stream, entry, ';')) {
        const size_t eq = entry.find('=');
        // The split is at the first '='; an entry without one is ignored.
        if (eq != std::string::npos) s.steps[entry.substr(0, eq)] = ParseSteps(entry.substr(eq + 1));
      }
    }
    return s;
  }();
  return script;
}

// Logs the call and returns its scripted step. A step with return code -999
// throws instead, to show what happens when something escapes from below.
Step Call(const std::string& name, const std::string& arguments) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (const char* log = std::getenv("TK_FAKE_PL_LOG")) {
    // Opened and closed for each call, and before a step can throw, so the line is in the file
    // whatever happens to the process afterwards.
    if (FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%s(%s)\n", name.c_str(), arguments.c_str());
      std::fclose(file);
    }
  }
  Script& script = GetScript();
  auto it = script.steps.find(name);
  // A function with no steps succeeds with return code 0 and no values.
  if (it == script.steps.end() || it->second.empty()) return Step{};
  size_t& index = script.calls[name];
  // With two steps the calls take steps 0, 1, 1, 1 and so on. The size is at least 1 here, so
  // size() - 1 can't wrap.
  const Step step = it->second[std::min(index, it->second.size() - 1)];
  // Counted before the throw below, so a throwing step is used up like any other.
  ++index;
  if (step.rc == -999) throw std::runtime_error("scripted failure");
  return step;
}

// Values a step doesn't give read as 0: a firmware step "0:2" means version 2.0.
int64_t Value(const Step& step, size_t i) { return i < step.values.size() ? step.values[i] : 0; }

// Descriptors are never dereferenced by the caller: any distinct address does.
BoardDesc* FakeBoard() {
  static char board;
  return reinterpret_cast<BoardDesc*>(&board);
}

// Eight addresses serve in rotation: access 8 gets the address of access 0 and is logged as
// access0. AccessNumber gets the number back from the distance to the first address.
AccessDesc* FakeAccess(int n) {
  static char accesses[8];
  return reinterpret_cast<AccessDesc*>(&accesses[n % 8]);
}

int AccessNumber(AccessDesc* access) {
  return static_cast<int>(reinterpret_cast<char*>(access) - reinterpret_cast<char*>(FakeAccess(0)));
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string AccessText(AccessDesc* access) { return "access" + std::to_string(AccessNumber(access)); }

}  // namespace

extern "C" {

int32_t PL_GetBoardCount(uint32_t* count) {
  Step step = Call("PL_GetBoardCount", "");
  // Stored even when the scripted return code is an error, unlike the descriptors below, which are
  // set only on PL_OK.
  if (count) *count = static_cast<uint32_t>(Value(step, 0));
  return step.rc;
}

int32_t PL_GetBoardDesc(uint32_t number, BoardDesc** board) {
  Step step = Call("PL_GetBoardDesc", std::to_string(number));
  if (board && step.rc == PL_OK) *board = FakeBoard();
  return step.rc;
}

int32_t PL_CloseBoardDesc(BoardDesc*) { return Call("PL_CloseBoardDesc", "").rc; }

int32_t PL_SetChannelEDCL(const uint8_t host[6], const uint8_t board[6]) {
  char text[64];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X,%02X%02X%02X%02X%02X%02X", host[0], host[1], host[2],
                host[3], host[4], host[5], board[0], board[1], board[2], board[3], board[4], board[5]);
  return Call("PL_SetChannelEDCL", text).rc;
}

int32_t PL_GetFirmwareVersion(BoardDesc*, uint32_t* major, uint32_t* minor) {
  Step step = Call("PL_GetFirmwareVersion", "");
  if (major) *major = static_cast<uint32_t>(Value(step, 0));
  if (minor) *minor = static_cast<uint32_t>(Value(step, 1));
  return step.rc;
}

int32_t PL_GetSerialNumber(BoardDesc*, uint32_t* serial) {
  Step step = Call("PL_GetSerialNumber", "");
  if (serial) *serial = static_cast<uint32_t>(Value(step, 0));
  return step.rc;
}

int32_t PL_ResetBoard(BoardDesc*) { return Call("PL_ResetBoard", "").rc; }
int32_t PL_LoadInitCode(BoardDesc*) { return Call("PL_LoadInitCode", "").rc; }

int32_t PL_GetAccess(BoardDesc*, const CoreAddr* core, AccessDesc** access) {
  static int next = 1;
  Step step = Call("PL_GetAccess", std::to_string(core->cluster) + "." + std::to_string(core->core));
  // A failed call uses up no number, so the first successful one is access1, the name the tests
  // expect in the log.
  if (access && step.rc == PL_OK) *access = FakeAccess(next++);
  return step.rc;
}

int32_t PL_CloseAccess(AccessDesc* access) { return Call("PL_CloseAccess", AccessText(access)).rc; }

int32_t PL_ReadMemBlock(AccessDesc* access, uint32_t* buffer, uint32_t address, uint32_t count) {
  Step step = Call("PL_ReadMemBlock", AccessText(access) + "," + Hex(address) + "," + std::to_string(count));
  if (step.rc != PL_OK) return step.rc;
  // Clears the block first, so that a memory file shorter than the request leaves zeros behind its
  // data. The size is computed in size_t: in 32 bits, 4 * 0x40000000 would come out as 0.
  std::memset(buffer, 0, 4 * size_t{count});
  if (const char* memory = std::getenv("TK_FAKE_PL_MEMORY")) {
    if (FILE* file = std::fopen(memory, "rb")) {
      // Each read starts at the beginning of the file, whatever the board address.
      const size_t words = std::fread(buffer, 4, count, file);
      (void)words;
      std::fclose(file);
    }
  }
  return PL_OK;
}

int32_t PL_WriteMemBlock(AccessDesc* access, const uint32_t* buffer, uint32_t address, uint32_t count) {
  Step step = Call("PL_WriteMemBlock", AccessText(access) + "," + Hex(address) + "," + std::to_string(count));
  if (const char* written = std::getenv("TK_FAKE_PL_WRITTEN")) {
    // Appends, so the blocks of several calls follow one another in call order; the words are kept
    // even if the step returns an error.
    if (FILE* file = std::fopen(written, "ab")) {
      std::fwrite(buffer, 4, count, file);
      std::fclose(file);
    }
  }
  return step.rc;
}

int32_t PL_ReadRegister(AccessDesc*, uint32_t*, uint32_t) { return Call("PL_ReadRegister", "").rc; }
int32_t PL_WriteRegister(AccessDesc*, uint32_t, uint32_t) { return Call("PL_WriteRegister", "").rc; }
int32_t PL_LoadProgram(AccessDesc*, const void*, uint32_t) { return Call("PL_LoadProgram", "").rc; }

int32_t PL_LoadProgramFile(AccessDesc* access, const char* name) {
  return Call("PL_LoadProgramFile", AccessText(access) + "," + name).rc;
}

int32_t PL_LoadProgramFile_Int(AccessDesc* access, const char* name) {
  return Call("PL_LoadProgramFile_Int", AccessText(access) + "," + name).rc;
}

int32_t PL_GetStatus(AccessDesc* access, uint32_t* status) {
  Step step = Call("PL_GetStatus", AccessText(access));
  if (status) *status = static_cast<uint32_t>(Value(step, 0));
  return step.rc;
}

int32_t PL_GetResult(AccessDesc* access, uint32_t* result) {
  Step step = Call("PL_GetResult", AccessText(access));
  if (result) *result = static_cast<uint32_t>(Value(step, 0));
  return step.rc;
}

int32_t PL_Sync(AccessDesc* access, int32_t value, int32_t* returned) {
  Step step = Call("PL_Sync", AccessText(access) + "," + std::to_string(value));
  if (returned) *returned = static_cast<int32_t>(Value(step, 0));
  return step.rc;
}

int32_t PL_SyncArray(AccessDesc*, int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*) {
  return Call("PL_SyncArray", "").rc;
}

int32_t PL_SetTimeout(uint32_t ms) { return Call("PL_SetTimeout", std::to_string(ms)).rc; }

// Neither logged nor scriptable: the answer is version 1.0 each time.
int32_t PL_GetVersion(uint32_t* major, uint32_t* minor) {
  if (major) *major = 1;
  if (minor) *minor = 0;
  return PL_OK;
}

}  // extern "C"
