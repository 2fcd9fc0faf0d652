// Reads drv/tk40912pci.inf with the setup API, as Windows does when the
// driver is installed, and checks it against the load library's side of the
// contract: the setup class it creates is the one the library enumerates,
// and the device it installs for has the library's hardware ID.
//
//   inf_check PATH
//
// Prints one line per mismatch; exit code 0 when there is none.
#include <windows.h>
// setupapi.h needs the declarations of windows.h first.
#include <setupapi.h>

#include <cstdio>
#include <string>

#include "device_contract.h"

namespace {

int g_failures = 0;
constexpr DWORD kClassNameChars = 32;  // the setup API's longest class name

void Expect(bool condition, const char* what) {
  if (condition) return;
  std::printf("FAIL %s\n", what);
  ++g_failures;
}

std::wstring Widen(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: inf_check PATH\n");
    return 2;
  }
  const wchar_t* path = argv[1];

  GUID guid{};
  wchar_t class_name[kClassNameChars] = {};
  Expect(::SetupDiGetINFClassW(path, &guid, class_name, kClassNameChars, nullptr) != 0, "the INF names a class");
  Expect(class_name == Widen(tk::kDeviceClassName), "its class is the one the library enumerates");
  Expect(guid != GUID_NULL, "its class has a GUID");

  UINT error_line = 0;
  const HINF inf = ::SetupOpenInfFileW(path, nullptr, INF_STYLE_WIN4, &error_line);
  if (inf == INVALID_HANDLE_VALUE) {
    std::printf("FAIL the INF does not open (line %u)\n", error_line);
    return 1;
  }
  // The models of the manufacturer for x64: each line's second field is the
  // hardware ID.
  INFCONTEXT line{};
  int models = 0;
  for (bool more = ::SetupFindFirstLineW(inf, L"Boards.NTamd64", nullptr, &line); more;
       more = ::SetupFindNextLine(&line, &line)) {
    wchar_t id[256] = {};
    Expect(::SetupGetStringFieldW(&line, 2, id, 256, nullptr) != 0, "a model line has a hardware ID");
    Expect(::lstrcmpiW(id, Widen(tk::kHardwareIdPrefix).c_str()) == 0, "the model is the board's hardware ID");
    ++models;
  }
  Expect(models == 1, "one model for x64");
  wchar_t binary[MAX_PATH] = {};
  Expect(::SetupFindFirstLineW(inf, L"Board_Service", L"ServiceBinary", &line) &&
             ::SetupGetStringFieldW(&line, 1, binary, MAX_PATH, nullptr),
         "the service names its binary");
  const std::wstring service_binary = binary;
  Expect(service_binary.size() >= 15 && service_binary.substr(service_binary.size() - 15) == L"\\tk40912pci.sys",
         "the service runs tk40912pci.sys");
  ::SetupCloseInfFile(inf);
  std::printf("INF: class \"%ls\", %d model(s), %d failures\n", class_name, models, g_failures);
  return g_failures == 0 ? 0 : 1;
}
