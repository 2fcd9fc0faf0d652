// The Win32 backend of platform/ on its own, in a scratch directory given as
// the argument:
//  - the run-time numbering: a board's open flags open the file as they say,
//    text files get CR LF from the run-time and give LF back, a failed open
//    gives the run-time's ENOENT, fstat gives the run-time's mode bits;
//  - device files: a path that is not a device path is refused, a device
//    that does not exist is not found;
//  - the registry calls: no class of the board's name; the system's own
//    class "System" exists once and lists present devices with hardware
//    IDs; a device instance that does not exist is not found.
//
//   platform_check DIRECTORY
//   platform_check board INSTANCE NUMBER
//
// The second form only looks at one present device: its "Board_number" must
// be a REG_DWORD holding NUMBER, and the property-change restart of it must
// be accepted. Prints one line per failed
// expectation; exit code 0 when there is none.
#include <errno.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crt_numbering.h"
#include "platform/device_file.h"
#include "platform/device_registry.h"

namespace {

int g_failures = 0;

void Expect(bool condition, const std::string& what) {
  if (condition) return;
  std::printf("FAIL %s\n", what.c_str());
  ++g_failures;
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

namespace crt = tk::platform::crt;

void CheckRunTimeNumbering(const std::string& directory) {
  const std::string text_path = directory + "\\text.txt";
  const uint32_t create_text = crt::kOpenWriteOnly | crt::kOpenCreate | crt::kOpenTruncate | crt::kOpenText;
  int fd = ::_open(text_path.c_str(), crt::HostOpenFlags(create_text), _S_IREAD | _S_IWRITE);
  Expect(fd >= 0, "a text file opens with the board's flags");
  const char lines[] = "one\ntwo\n";
  Expect(crt::WriteText(fd, reinterpret_cast<const uint8_t*>(lines), 8) == 8, "text is written in full");
  crt::CrtStat status;
  Expect(crt::CrtFstat(fd, status) == 0 && status.size == 10, "the file holds CR LF line ends (10 bytes)");
  Expect(status.mode == (crt::kModeRegular | 0x1B6), "fstat: a regular file, read and write for everyone");
  ::_close(fd);
  Expect(FileBytes(text_path) == "one\r\ntwo\r\n", "the run-time wrote CR LF");

  fd = ::_open(text_path.c_str(), crt::HostOpenFlags(crt::kOpenReadOnly | crt::kOpenText));
  uint8_t read_back[32] = {};
  int lookahead = -1;
  Expect(fd >= 0 && crt::ReadText(fd, read_back, sizeof read_back, lookahead) == 8 &&
             std::memcmp(read_back, lines, 8) == 0,
         "the text reads back with LF line ends");
  ::_close(fd);

  fd = ::_open(text_path.c_str(), crt::HostOpenFlags(crt::kOpenReadOnly | crt::kOpenBinary));
  Expect(fd >= 0 && ::_read(fd, read_back, sizeof read_back) == 10, "in binary the CR bytes are there");
  ::_close(fd);

  errno = 0;
  fd = ::_open((directory + "\\missing.txt").c_str(), crt::HostOpenFlags(crt::kOpenReadOnly));
  Expect(fd < 0 && crt::CrtErrno(errno) == crt::kENOENT, "a missing file gives the run-time's ENOENT");
  errno = 0;
  fd = ::_open(text_path.c_str(), crt::HostOpenFlags(crt::kOpenWriteOnly | crt::kOpenCreate | crt::kOpenExclusive));
  Expect(fd < 0 && crt::CrtErrno(errno) == crt::kEEXIST, "an exclusive create of an existing file gives EEXIST");
}

void CheckDeviceFiles() {
  tk::platform::DeviceFile device;
  Expect(device.Open("C:\\tk40912pci00") == tk::platform::kStatusObjectNameInvalid, "a file path is no device path");
  Expect(device.Open("\\\\.\\tk40912pci00") == tk::platform::kStatusObjectNameNotFound, "no device without the driver");
  Expect(!device.IsOpen(), "nothing is open after a failed open");
  Expect(!device.ReadAt(0, {}).Succeeded(), "a read on a closed device fails");
  Expect(device.Close() == tk::platform::kStatusInvalidHandle, "closing a closed device is refused");
}

void CheckRegistry() {
  std::vector<tk::platform::ClassGuid> classes = {tk::platform::ClassGuid{}};
  Expect(tk::platform::NtSuccess(tk::platform::ClassGuidsFromName("Vectorium Accelerators", classes)) && classes.empty(),
         "no setup class of the board's name without its driver");
  Expect(tk::platform::NtSuccess(tk::platform::ClassGuidsFromName("System", classes)) && classes.size() == 1,
         "the class System exists once");
  if (classes.size() == 1) {
    std::vector<tk::platform::DeviceInfo> devices;
    Expect(tk::platform::NtSuccess(tk::platform::PresentDevices(classes.front(), devices)),
           "the present devices of System are listed");
    for (const auto& device : devices) {
      Expect(!device.instance_id.empty(), "a device has an instance identifier");
    }
    std::printf("class System: %zu present devices\n", devices.size());
  }
  tk::platform::RegistryValue value;
  Expect(tk::platform::QueryDeviceValue("ROOT\\NO_SUCH_DEVICE\\0000", "Board_number", value) ==
             tk::platform::kStatusObjectNameNotFound,
         "a device that does not exist has no values");
  Expect(!tk::platform::NtSuccess(tk::platform::RestartDevice("ROOT\\NO_SUCH_DEVICE\\0000")),
         "a device that does not exist cannot be restarted");
}

void CheckBoard(const char* instance_id, uint32_t number) {
  tk::platform::RegistryValue value;
  uint32_t stored = ~number;
  Expect(tk::platform::NtSuccess(tk::platform::QueryDeviceValue(instance_id, "Board_number", value)) &&
             value.type == tk::platform::kRegDword && value.data.size() == 4 &&
             (std::memcpy(&stored, value.data.data(), 4), stored == number),
         std::string("Board_number of ") + instance_id);
  Expect(tk::platform::NtSuccess(tk::platform::RestartDevice(instance_id)), std::string("restart of ") + instance_id);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "board") == 0) {
    CheckBoard(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  } else if (argc == 2) {
    CheckRunTimeNumbering(argv[1]);
    CheckDeviceFiles();
    CheckRegistry();
  } else {
    std::printf("usage: platform_check DIRECTORY | board INSTANCE NUMBER\n");
    return 2;
  }
  std::printf("platform: %d failures\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
