// Where the device directory is and which directories and sockets are safe.
#include "platform/device_directory.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/device_file.h"
#include "platform/device_path.h"
#include "platform/device_server.h"
#include "test_support.h"

namespace tk::platform::test {
namespace {

struct ModeCase {
  mode_t mode;
  bool accepted;
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << std::oct << c.mode; }
};

class DirectoryModeTest : public ::testing::TestWithParam<ModeCase> {};

// Client and server have to judge a directory alike. Reading by others is accepted, as in 0755,
// but a write bit for group or others is not, and the sticky bit of 01777 does not make up for it.
TEST_P(DirectoryModeTest, WritableByOthersIsRefused) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), GetParam().mode), 0);
  // The checks return an error that tests false on success, so the negation reads as "accepted".
  EXPECT_EQ(!dir.Directory().CheckForClient(), GetParam().accepted) << std::oct << GetParam().mode;
  EXPECT_EQ(!dir.Directory().PrepareForServer(), GetParam().accepted) << std::oct << GetParam().mode;
}

INSTANTIATE_TEST_SUITE_P(Modes, DirectoryModeTest,
                         ::testing::Values(ModeCase{0700, true}, ModeCase{0755, true}, ModeCase{0750, true},
                                           ModeCase{0770, false}, ModeCase{0702, false}, ModeCase{0777, false},
                                           ModeCase{01777, false}));

// Mode 0770 is refused in the table above, so what makes it acceptable here is the scope: sharing
// must be on and its group must be the one that owns the directory. A scope naming the next group
// number is refused for the same directory.
TEST(DeviceDirectory, GroupWritableIsAcceptedOnlyForTheSharedGroup) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0770), 0);
  struct stat st{};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_FALSE(DeviceDirectory(dir.path(), AccessScope{true, st.st_gid}).CheckForClient());
  EXPECT_TRUE(DeviceDirectory(dir.path(), AccessScope{true, st.st_gid + 1}).CheckForClient());
}

TEST(DeviceDirectory, SymlinksFilesAndMissingDirectoriesAreRefused) {
  TempDir dir;
  const std::string link = dir.path() + "/link";
  const std::string target = dir.path() + "/target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  // The link leads to a directory of mode 0700 that would pass by itself, so the refusal has to
  // come from looking at the link without following it.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(DeviceDirectory(link, {}).CheckForClient(), std::errc::not_a_directory);
  EXPECT_EQ(DeviceDirectory(link, {}).PrepareForServer(), std::errc::not_a_directory);
  const std::string file = dir.path() + "/file";
  std::ofstream(file) << "x";
  EXPECT_EQ(DeviceDirectory(file, {}).CheckForClient(), std::errc::not_a_directory);
  EXPECT_EQ(DeviceDirectory(dir.path() + "/none", {}).CheckForClient(), std::errc::no_such_file_or_directory);
}

// Root can enter a directory whoever owns it, so the refusal has to come from comparing the owner
// and cannot be left to the kernel's permission check.
TEST(DeviceDirectory, OwnedBySomeoneElseIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), 12345, 12345), 0);
  EXPECT_EQ(dir.Directory().CheckForClient(), std::errc::permission_denied);
  EXPECT_EQ(dir.Directory().PrepareForServer(), std::errc::permission_denied);
  DeviceFile file;
  EXPECT_EQ(file.Open("\\\\.\\tk40912pci00", dir.Directory()), kStatusAccessDenied);
}

TEST(DeviceDirectory, ServerCreatesAPrivateDirectoryAndPrivateSockets) {
  TempDir parent;
  const std::string path = parent.path() + "/devices";
  MemoryDevice device;
  DeviceServer server(device, device);
  // With an empty mask the modes found below are the ones the server asked for; a strict mask of
  // the user's would hide a mode that is too wide. The mask belongs to the whole process, so it is
  // put back before the first ASSERT can leave the test.
  const mode_t old_mask = ::umask(0);
  auto error = server.Start(DeviceDirectory(path, {}));
  ::umask(old_mask);
  ASSERT_FALSE(error);
  ASSERT_FALSE(server.PublishDevice("tk40912pci00", &device));
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // 07777 takes in the set-id and sticky bits too, so the directory must be 0700 and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const char* entry : {"registry", "tk40912pci00"}) {
    ASSERT_EQ(::lstat((path + "/" + entry).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry;
  }
}

TEST(DeviceDirectory, SharedGroupGetsGroupAccessToDirectoryAndSockets) {
  // The process's own group is used because a directory or socket can be given to it without root.
  struct group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  ::setenv(kDeviceGroupEnv, own->gr_name, 1);
  TempDir parent;
  const std::string path = parent.path() + "/devices";
  ::setenv(kDeviceDirEnv, path.c_str(), 1);
  DeviceDirectory directory;
  // Reads the directory and the group name from the two variables set above and turns the name
  // into a group number.
  ASSERT_FALSE(DeviceDirectory::FromEnvironment(directory));
  EXPECT_TRUE(directory.scope().shared_with_group);
  EXPECT_EQ(directory.scope().group, ::getegid());

  MemoryDevice device;
  DeviceServer server(device, device);
  ASSERT_FALSE(server.Start(directory));
  ASSERT_FALSE(server.PublishDevice("tk40912pci00", &device));
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  EXPECT_EQ(st.st_gid, ::getegid());
  ASSERT_EQ(::lstat((path + "/tk40912pci00").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, ::getegid());

  // Clients find it through the same environment.
  DeviceFile file;
  // Open without a directory argument finds the device through the environment, so this has to run
  // before the variables are removed.
  EXPECT_EQ(file.Open("\\\\.\\tk40912pci00"), kStatusSuccess);
  ::unsetenv(kDeviceGroupEnv);
  ::unsetenv(kDeviceDirEnv);
}

// A plain file in the socket's place stops both sides: the client reports access denied, not a
// missing device, and the server leaves the file alone and fails with file_exists.
TEST(DeviceDirectory, ANonSocketUnderADeviceNameIsRefused) {
  TempDir dir;
  std::ofstream(dir.path() + "/tk40912pci00") << "not a socket";
  DeviceFile file;
  EXPECT_EQ(file.Open("\\\\.\\tk40912pci00", dir.Directory()), kStatusAccessDenied);
  MemoryDevice device;
  DeviceServer server(device, device);
  ASSERT_FALSE(server.Start(dir.Directory()));
  EXPECT_EQ(server.PublishDevice("tk40912pci00", &device), std::errc::file_exists);
}

// The steps follow the order of choice: the variable for the device directory, then
// XDG_RUNTIME_DIR, then the user's directory under /run/user, then the home directory. Each step
// removes the variable before it, since that one would still win.
TEST(DeviceDirectory, LocationComesFromTheEnvironment) {
  ::setenv(kDeviceDirEnv, "/some/where", 1);
  ::unsetenv(kDeviceGroupEnv);
  DeviceDirectory directory;
  ASSERT_FALSE(DeviceDirectory::FromEnvironment(directory));
  EXPECT_EQ(directory.path(), "/some/where");
  EXPECT_FALSE(directory.scope().shared_with_group);

  ::unsetenv(kDeviceDirEnv);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  EXPECT_EQ(DeviceDirectory::DefaultPath(), "/run/user/77/tk40912");
  ::unsetenv("XDG_RUNTIME_DIR");
  // Without a run-time directory of the user's, the home directory: never a
  // name in /tmp that another user could make first.
  TempDir home;
  const char* saved_home = std::getenv("HOME");
  // The text is copied because the pointer from getenv may stop being valid once setenv changes
  // HOME.
  const std::string kept_home = saved_home != nullptr ? saved_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  const std::string user_runtime = "/run/user/" + std::to_string(::geteuid());
  struct stat runtime{};
  // The home directory is reached only when /run/user has no entry for this user, so on a host
  // with such an entry these two expectations are skipped.
  if (::stat(user_runtime.c_str(), &runtime) != 0) {
    EXPECT_EQ(DeviceDirectory::DefaultPath(), home.path() + "/.tk40912");
    ASSERT_EQ(::chmod(home.path().c_str(), 0777), 0);  // a home others may write is no place for it
    // An empty path means there is no acceptable default place.
    EXPECT_EQ(DeviceDirectory::DefaultPath(), "");
  }
  // Searching backwards from position 0 can match only at the very start, so npos means the path
  // does not begin with /tmp/.
  EXPECT_EQ(DeviceDirectory::DefaultPath().rfind("/tmp/", 0), std::string::npos);
  // A HOME that was not set before is removed again, since an empty HOME is not the same as none.
  if (saved_home != nullptr) {
    ::setenv("HOME", kept_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }

  ::setenv(kDeviceGroupEnv, "no-such-group-tk40912", 1);
  // An unknown group is an error; falling back to a private directory would hide the wrong
  // setting.
  EXPECT_EQ(DeviceDirectory::FromEnvironment(directory), std::errc::invalid_argument);
  ::unsetenv(kDeviceGroupEnv);
}

// A Unix socket address on Linux holds 108 bytes with the closing NUL. The directory of 100 plus
// "/abc" makes 104 and fits; with "/tk40912pci00" it makes 113, and SocketPath answers with an
// empty string instead of cutting the name short.
TEST(DeviceDirectory, SocketPathsLongerThanASocketAddressAreRefused) {
  DeviceDirectory directory(std::string(100, 'd'), {});
  EXPECT_EQ(directory.SocketPath("abc"), std::string(100, 'd') + "/abc");
  EXPECT_EQ(directory.SocketPath("tk40912pci00"), "");
}

struct PathCase {
  const char* path;
  // No value means the path is refused.
  std::optional<std::string> name;
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.path; }
};

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, MapsDevicePathsToSocketNames) {
  EXPECT_EQ(DeviceNameFromPath(GetParam().path), GetParam().name) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    ::testing::Values(PathCase{"\\\\.\\tk40912pci00", "tk40912pci00"}, PathCase{"\\\\.\\TK40912pci07", "tk40912pci07"},
                      PathCase{"\\\\.\\a-b_c.d", "a-b_c.d"}, PathCase{"\\\\.\\", std::nullopt},
                      PathCase{"\\\\?\\tk40912pci00", std::nullopt}, PathCase{"\\\\.\\.hidden", std::nullopt},
                      PathCase{"\\\\.\\..", std::nullopt}, PathCase{"\\\\.\\a/b", std::nullopt},
                      PathCase{"\\\\.\\a\\b", std::nullopt}, PathCase{"\\\\.\\Registry", std::nullopt},
                      PathCase{"/tmp/tk40912pci00", std::nullopt}));

}  // namespace
}  // namespace tk::platform::test
