// The system-wide named mutex: exclusion across threads and processes, the
// abandoned acquisition after a holder died, time-outs and names.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/device_directory.h"
#include "test_support.h"

namespace tk::platform::test {
namespace {

using namespace std::chrono_literals;

class NamedMutexTest : public ::testing::Test {
 protected:
  // A device directory of its own per test (tests run in parallel
  // processes); handles opened by name find it through the environment.
  NamedMutexTest() : name_("TK40912_MUTEX") { ::setenv(kDeviceDirEnv, dir_.path().c_str(), 1); }
  ~NamedMutexTest() override { ::unsetenv(kDeviceDirEnv); }

  TempDir dir_;
  std::string name_;
};

TEST_F(NamedMutexTest, OwnerMayTakeItAgainAndOnlyTheOwnerReleases) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(name_));
  EXPECT_EQ(mutex.Wait(), WaitResult::kAcquired);
  EXPECT_EQ(mutex.Wait(), WaitResult::kAcquired);
  bool released_by_other = true;
  std::thread([&] { released_by_other = mutex.Release(); }).join();
  EXPECT_FALSE(released_by_other);
  EXPECT_TRUE(mutex.Release());
  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(mutex.Release());
}

TEST_F(NamedMutexTest, HandlesOfOneNameShareTheMutex) {
  NamedMutex first;
  NamedMutex second;
  ASSERT_TRUE(first.Open(name_));
  ASSERT_TRUE(second.Open(name_));
  ASSERT_EQ(first.Wait(), WaitResult::kAcquired);
  WaitResult while_held = WaitResult::kFailed;
  std::thread([&] { while_held = second.WaitFor(50); }).join();
  EXPECT_EQ(while_held, WaitResult::kTimeout);
  ASSERT_TRUE(first.Release());
  WaitResult after = WaitResult::kFailed;
  std::thread([&] {
    after = second.WaitFor(10000);
    second.Release();
  }).join();
  EXPECT_EQ(after, WaitResult::kAcquired);
}

TEST_F(NamedMutexTest, AnotherProcessWaitsWhileItIsHeld) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(name_));
  ASSERT_EQ(mutex.Wait(), WaitResult::kAcquired);
  const std::string name = name_;
  pid_t child = RunInChild([&] {
    NamedMutex other;
    if (!other.Open(name)) return 1;
    return other.WaitFor(100) == WaitResult::kTimeout ? 0 : 2;
  });
  EXPECT_EQ(WaitChild(child, 10s), 0);
  EXPECT_TRUE(mutex.Release());
}

TEST_F(NamedMutexTest, HolderKilledGivesAbandonedThenOthersProceed) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string name = name_;
  pid_t holder = RunInChild([&] {
    NamedMutex mutex;
    if (!mutex.Open(name) || mutex.Wait() != WaitResult::kAcquired) return 1;
    char held = 1;
    if (::write(pipe_fds[1], &held, 1) != 1) return 1;
    for (;;) ::pause();
  });
  ::close(pipe_fds[1]);
  pollfd ready{pipe_fds[0], POLLIN, 0};
  char held = 0;
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  ASSERT_EQ(::read(pipe_fds[0], &held, 1), 1);
  ::close(pipe_fds[0]);
  ::kill(holder, SIGKILL);
  EXPECT_EQ(WaitChild(holder, 10s), 128 + SIGKILL);

  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(name_));
  EXPECT_EQ(mutex.WaitFor(10000), WaitResult::kAbandoned);
  EXPECT_TRUE(mutex.Release());

  // The mutex is whole again: another process takes it normally.
  pid_t next = RunInChild([&] {
    NamedMutex other;
    if (!other.Open(name)) return 1;
    WaitResult result = other.WaitFor(10000);
    other.Release();
    return result == WaitResult::kAcquired ? 0 : 2;
  });
  EXPECT_EQ(WaitChild(next, 10s), 0);
  EXPECT_EQ(mutex.WaitFor(10000), WaitResult::kAcquired);
  EXPECT_TRUE(mutex.Release());
}

TEST_F(NamedMutexTest, HoldingThreadThatEndsAbandonsIt) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(name_));
  std::thread([&] { ASSERT_EQ(mutex.Wait(), WaitResult::kAcquired); }).join();
  EXPECT_EQ(mutex.WaitFor(10000), WaitResult::kAbandoned);
  EXPECT_TRUE(mutex.Release());
}

TEST_F(NamedMutexTest, ClosedHandleFailsEveryOperation) {
  NamedMutex mutex;
  EXPECT_EQ(mutex.Wait(), WaitResult::kFailed);
  EXPECT_EQ(mutex.WaitFor(1), WaitResult::kFailed);
  EXPECT_FALSE(mutex.Release());
  ASSERT_TRUE(mutex.Open(name_));
  mutex.Close();
  EXPECT_FALSE(mutex.IsOpen());
  EXPECT_EQ(mutex.Wait(), WaitResult::kFailed);
}

TEST(NamedMutexNames, UnusableNamesAreRefused) {
  for (const std::string& name : {std::string(), std::string("a/b"), std::string("Global\\X"),
                                  std::string(201, 'n'), std::string("a\0b", 3)}) {
    NamedMutex mutex;
    EXPECT_FALSE(mutex.Open(name)) << name;
  }
}

TEST_F(NamedMutexTest, ObjectOfAnotherUserIsNotOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an object owned by someone else";
  const std::string object = NamedMutex::ObjectPath(name_, dir_.Directory());
  int fd = ::open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, 12345, 12345), 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  ::close(fd);
  NamedMutex mutex;
  EXPECT_FALSE(mutex.Open(name_));
}

// What stands under the mutex's name and is not a regular file of ours is
// never opened, and opening it does not block.
TEST_F(NamedMutexTest, OnlyARegularFileIsTheMutex) {
  const std::string object = NamedMutex::ObjectPath(name_, dir_.Directory());
  const std::vector<std::function<int()>> makers = {
      [&] { return ::mkfifo(object.c_str(), 0600); },
      [&] { return ::symlink("/dev/zero", object.c_str()); },
      [&] { return ::mkdir(object.c_str(), 0700); },
  };
  for (const auto& make : makers) {
    ASSERT_EQ(make(), 0);
    NamedMutex mutex;
    EXPECT_FALSE(mutex.Open(name_));
    ASSERT_EQ(::remove(object.c_str()), 0);
  }
}

// Two device directories (two board hosts) have mutexes of their own: one
// held does not hold up the other's users.
TEST_F(NamedMutexTest, EachDeviceDirectoryHasItsOwnMutex) {
  TempDir other_dir;
  NamedMutex here;
  NamedMutex there;
  ASSERT_TRUE(here.Open(name_, dir_.Directory()));
  ASSERT_TRUE(there.Open(name_, other_dir.Directory()));
  ASSERT_EQ(here.Wait(), WaitResult::kAcquired);
  WaitResult result = WaitResult::kFailed;
  std::thread([&] {
    result = there.WaitFor(10000);
    there.Release();
  }).join();
  EXPECT_EQ(result, WaitResult::kAcquired);
  EXPECT_TRUE(here.Release());
}

// A device directory that is not there yet is made (private) by the first
// handle, as a board reached over EDCL needs the mutex without a board host.
TEST_F(NamedMutexTest, MissingDirectoryIsMadePrivate) {
  const DeviceDirectory fresh(dir_.path() + "/fresh", AccessScope{});
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(name_, fresh));
  struct stat st{};
  ASSERT_EQ(::stat(fresh.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace tk::platform::test
