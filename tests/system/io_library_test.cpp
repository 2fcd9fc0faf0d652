// The host I/O library end to end: this test program loads ARM example
// programs onto several cores of a real board host process through
// libtk40912load and serves them all at once through libtk40912io, each
// with its own input, console, directory and environment.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "board_host_process.h"
#include "case_name.h"
#include "eventually.h"
#include "tk40912io.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

const std::string kExamples = TK_EXAMPLES_DIR;

std::string Arm(const std::string& name, const char* kind = "cluster") {
  return kExamples + "/arm/" + name + "-" + kind + ".abs";
}

// A descriptor of a file, closed with the object.
struct OpenFile {
  explicit OpenFile(const std::string& path, int flags) : fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

class IoLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({}, error)) << error;
    ::setenv("TK40912_DEVICE_DIR", host_.directory().c_str(), 1);
    ASSERT_EQ(PL_GetBoardDesc(0, &board_), PL_OK);
    ASSERT_EQ(PL_ResetBoard(board_), PL_OK);
    ASSERT_EQ(PL_LoadInitCode(board_), PL_OK);
  }
  void TearDown() override {
    for (AccessDesc* access : accesses_) PL_CloseAccess(access);
    if (board_ != nullptr) PL_CloseBoardDesc(board_);
  }

  AccessDesc* Load(int32_t cluster, const std::string& program) {
    const CoreAddr where{-1, cluster};
    AccessDesc* access = nullptr;
    EXPECT_EQ(PL_GetAccess(board_, &where, &access), PL_OK);
    accesses_.push_back(access);
    EXPECT_EQ(PL_LoadProgramFile(access, program.c_str()), PL_OK) << program;
    return access;
  }

  // The program's result once it has finished; -1 when it did not.
  static int64_t Result(AccessDesc* access) {
    uint32_t status = 0;
    if (!Eventually([&] { return PL_GetStatus(access, &status) == PL_OK && (status & 2) != 0; })) return -1;
    uint32_t result = 0;
    EXPECT_EQ(PL_GetResult(access, &result), PL_OK);
    return result;
  }

  BoardHostProcess host_;
  BoardDesc* board_ = nullptr;
  std::vector<AccessDesc*> accesses_;
};

// Three cores at once: the report program writes and reads a file in its
// directory, named by its environment, and must print and write what its
// host build does; the echo program copies its own standard input; the env
// program reads a variable the process itself does not have.
TEST_F(IoLibrary, ServesSeveralCoresAtOnceEachWithItsOwnStreamsFilesAndEnvironment) {
  ::unsetenv("GREETING");
  TempDir work, report_dir;
  const std::string input = "first line\nsecond\n\nlast without end";
  WriteFile(work.File("input.txt"), input);
  OpenFile echo_input(work.File("input.txt"), O_RDONLY);
  OpenFile report_out(work.File("report.out"), O_WRONLY | O_CREAT | O_TRUNC);
  OpenFile echo_out(work.File("echo.out"), O_WRONLY | O_CREAT | O_TRUNC);
  OpenFile env_out(work.File("env.out"), O_WRONLY | O_CREAT | O_TRUNC);
  OpenFile errors(work.File("errors.out"), O_WRONLY | O_CREAT | O_TRUNC);
  const std::string report = Arm("report"), echo = Arm("echo"), env = Arm("env", "central");

  AccessDesc* report_core = Load(0, report);
  AccessDesc* echo_core = Load(3, echo);
  AccessDesc* env_core = Load(-1, env);
  const char* report_env[] = {"REPORT_FILE=r.txt", "REPORT_AUTHOR=the board", nullptr};
  const char* greeting_env[] = {"GREETING=good morning", nullptr};
  IO_Options report_options{IO_NONE, report_out.fd, errors.fd, report_dir.path().c_str(), report_env};
  IO_Options echo_options{echo_input.fd, echo_out.fd, errors.fd, nullptr, nullptr};
  IO_Options env_options{IO_NONE, env_out.fd, errors.fd, nullptr, greeting_env};
  IO_Service* services[3] = {};
  ASSERT_EQ(IO_StartService(report_core, report.c_str(), &report_options, &services[0]), IO_OK) << IO_LastError();
  ASSERT_EQ(IO_StartService(echo_core, echo.c_str(), &echo_options, &services[1]), IO_OK) << IO_LastError();
  ASSERT_EQ(IO_StartService(env_core, env.c_str(), &env_options, &services[2]), IO_OK) << IO_LastError();

  EXPECT_EQ(Result(report_core), 0) << host_.ErrorOutput();
  EXPECT_EQ(Result(echo_core), 4) << host_.ErrorOutput();
  EXPECT_EQ(Result(env_core), 0) << host_.ErrorOutput();
  for (IO_Service* service : services) EXPECT_EQ(IO_StopService(service), IO_OK) << IO_LastError();

  TempDir native_dir;
  const ChildResult native = RunChild(TK_REPORT_NATIVE, {}, {{"REPORT_FILE", "r.txt"}, {"REPORT_AUTHOR", "the board"}},
                                      std::chrono::seconds(30), native_dir.path());
  ASSERT_EQ(native.exit_code, 0);
  EXPECT_EQ(ReadFile(work.File("report.out")), native.out);
  EXPECT_EQ(ReadFile(report_dir.File("r.txt")), ReadFile(native_dir.File("r.txt")));
  EXPECT_NE(native.out.find("> line 5: 5 squared is 25\n"), std::string::npos) << native.out;
  EXPECT_EQ(ReadFile(work.File("echo.out")), input);
  EXPECT_EQ(ReadFile(work.File("env.out")), "GREETING=good morning\n");
  EXPECT_EQ(ReadFile(work.File("errors.out")), "");
}

// The descriptors are the service's own copies: the caller may close its
// own at once, and a relative name is taken from the directory at the start.
TEST_F(IoLibrary, KeepsItsOwnCopiesOfTheCallersDescriptors) {
  TempDir work;
  WriteFile(work.File("in.bin"), std::string(10007, 'x'));
  const std::string copy = Arm("copy");
  AccessDesc* core = Load(1, copy);
  const char* env[] = {"COPY_FROM=in.bin", "COPY_TO=out.bin", nullptr};
  IO_Service* service = nullptr;
  {
    OpenFile out(work.File("copy.out"), O_WRONLY | O_CREAT | O_TRUNC);
    IO_Options options{IO_NONE, out.fd, IO_NONE, work.path().c_str(), env};
    ASSERT_EQ(IO_StartService(core, copy.c_str(), &options, &service), IO_OK) << IO_LastError();
  }
  EXPECT_EQ(Result(core), 0) << host_.ErrorOutput();
  EXPECT_EQ(IO_StopService(service), IO_OK);
  EXPECT_EQ(ReadFile(work.File("copy.out")), "copied 10007 bytes from in.bin to out.bin\n");
  EXPECT_EQ(ReadFile(work.File("out.bin")), std::string(10007, 'x'));
}

// A program that waits for input that never comes, and a console nobody
// reads: the stop gives up both waits and returns.
TEST_F(IoLibrary, StopReturnsWhileTheProgramWaitsForInput) {
  int input[2], console[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
  const std::string echo = Arm("echo");
  AccessDesc* core = Load(2, echo);
  IO_Options options{input[0], console[1], IO_NONE, nullptr, nullptr};
  IO_Service* service = nullptr;
  ASSERT_EQ(IO_StartService(core, echo.c_str(), &options, &service), IO_OK) << IO_LastError();
  ASSERT_EQ(::write(input[1], "a line\n", 7), 7);
  std::string echoed;  // once it is all there, the program has come to its next read
  while (echoed.size() < 7) {
    char chunk[7];
    const ssize_t n = ::read(console[0], chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    echoed.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(echoed, "a line\n");
  auto stop = std::async(std::launch::async, [service] { return IO_StopService(service); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(30) * kWaitScale), std::future_status::ready)
      << "the stop waits for the input";
  EXPECT_EQ(stop.get(), IO_OK);
  uint32_t status = 0;
  EXPECT_EQ(PL_GetStatus(core, &status), PL_OK);
  EXPECT_EQ(status & 2, 0u) << "the program still waits for its input";
  for (int fd : {input[0], input[1], console[0], console[1]}) ::close(fd);
}

// A second service of one program would carry out every request again (each
// line twice, each command run twice): it is refused while the first runs,
// and the program can be served again once that one has stopped.
TEST_F(IoLibrary, ACoreWithAServiceGetsNoSecondOne) {
  const std::string hello = Arm("hello");
  AccessDesc* core = Load(1, hello);
  AccessDesc* again = nullptr;
  const CoreAddr where{-1, 1};
  ASSERT_EQ(PL_GetAccess(board_, &where, &again), PL_OK);
  accesses_.push_back(again);
  IO_Options options{IO_NONE, IO_NONE, IO_NONE, nullptr, nullptr};
  IO_Service* first = nullptr;
  ASSERT_EQ(IO_StartService(core, hello.c_str(), &options, &first), IO_OK) << IO_LastError();
  for (AccessDesc* access : {core, again}) {
    IO_Service* second = nullptr;
    EXPECT_EQ(IO_StartService(access, hello.c_str(), &options, &second), IO_INVALID_ARGUMENT);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(std::string(IO_LastError()).find("has a host I/O service already (of process " +
                                                std::to_string(::getpid()) + ")"),
              std::string::npos)
        << IO_LastError();
  }
  EXPECT_EQ(IO_StopService(first), IO_OK);
  IO_Service* after = nullptr;
  EXPECT_EQ(IO_StartService(again, hello.c_str(), &options, &after), IO_OK) << IO_LastError();
  EXPECT_EQ(IO_StopService(after), IO_OK);
}

// A stopped service's handle is refused, never freed a second time: stopped
// twice in a row, and by two threads at once, where exactly one stop stops it.
TEST_F(IoLibrary, AServiceStopsOnceWhoeverStopsItAgain) {
  const std::string hello = Arm("hello");
  IO_Options options{IO_NONE, IO_NONE, IO_NONE, nullptr, nullptr};
  AccessDesc* core = Load(3, hello);
  IO_Service* service = nullptr;
  ASSERT_EQ(IO_StartService(core, hello.c_str(), &options, &service), IO_OK) << IO_LastError();
  EXPECT_EQ(IO_StopService(service), IO_OK);
  EXPECT_EQ(IO_StopService(service), IO_INVALID_ARGUMENT);
  EXPECT_STREQ(IO_LastError(), "not a running service (stopped already, or never started)");
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(IO_StartService(core, hello.c_str(), &options, &service), IO_OK) << IO_LastError();
    auto first = std::async(std::launch::async, [service] { return IO_StopService(service); });
    auto second = std::async(std::launch::async, [service] { return IO_StopService(service); });
    const int32_t codes[] = {first.get(), second.get()};
    EXPECT_EQ((codes[0] == IO_OK) + (codes[1] == IO_OK), 1) << codes[0] << " " << codes[1];
    EXPECT_EQ((codes[0] == IO_INVALID_ARGUMENT) + (codes[1] == IO_INVALID_ARGUMENT), 1);
  }
}

struct ErrorCase {
  const char* what;
  const char* program;  // relative to the examples; "" for none
  IO_Options options;
  bool with_access;
  bool with_place;
  int32_t code;
  const char* message;  // a part of IO_LastError()
};

const ErrorCase kErrors[] = {
    {"null access", "arm/hello-cluster.abs", {}, false, true, IO_INVALID_ARGUMENT, "no access descriptor"},
    {"null program", "", {}, true, true, IO_INVALID_ARGUMENT, "no program file"},
    {"null place for the service", "arm/hello-cluster.abs", {}, true, false, IO_INVALID_ARGUMENT, "no place"},
    {"missing program", "arm/absent.abs", {}, true, true, IO_PROGRAM_ERROR, "absent.abs cannot be read as a program"},
    {"text file as program", "../CTestTestfile.cmake", {}, true, true, IO_PROGRAM_ERROR, "cannot be read as a program"},
    {"program without exchange areas", "vx/return7.abs", {}, true, true, IO_NO_EXCHANGE, "has no exchange areas"},
    {"closed descriptor", "arm/hello-cluster.abs", {0, 999, 0, nullptr, nullptr}, true, true, IO_INVALID_ARGUMENT,
     "the console descriptor 999 is not open"},
    {"missing directory", "arm/hello-cluster.abs", {0, 0, 0, "/nonexistent/dir", nullptr}, true, true,
     IO_DIRECTORY_ERROR, "the directory /nonexistent/dir cannot be opened"},
};

class IoLibraryError : public IoLibrary, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(IoLibraryError, StartsNothingAndSaysWhy) {
  const ErrorCase& c = GetParam();
  const CoreAddr where{-1, 0};
  AccessDesc* access = nullptr;
  ASSERT_EQ(PL_GetAccess(board_, &where, &access), PL_OK);
  accesses_.push_back(access);
  const std::string program = std::string(c.program).empty() ? "" : kExamples + "/" + c.program;
  int stale = 0;
  IO_Service* service = reinterpret_cast<IO_Service*>(&stale);  // a failed start leaves null
  EXPECT_EQ(IO_StartService(c.with_access ? access : nullptr, program.empty() ? nullptr : program.c_str(), &c.options,
                            c.with_place ? &service : nullptr),
            c.code);
  EXPECT_NE(std::string(IO_LastError()).find(c.message), std::string::npos) << IO_LastError();
  if (c.with_place) {
    EXPECT_EQ(service, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IoLibraryError, ::testing::ValuesIn(kErrors), ByWhat());

TEST(IoLibraryStop, ANullServiceIsAnError) {
  EXPECT_EQ(IO_StopService(nullptr), IO_INVALID_ARGUMENT);
  EXPECT_STREQ(IO_LastError(), "no service (null)");
  uint32_t major = 0, minor = 9;
  EXPECT_EQ(IO_GetVersion(&major, &minor), IO_OK);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
}

}  // namespace
}  // namespace tk::test
