// Plays the part of the driver's installation on a machine without a board:
// installs the setup class from drv/tk40912pci.inf and registers present
// devices of that class with a hardware ID and, like the driver when it adds
// a board, the value "Board_number" in the device key. The library then
// enumerates them as it would real boards.
//
//   board_setup INF HARDWARE_ID [BOARD_NUMBER]
//
// Prints the device instance identifier; exit code 0 on success.
#include <windows.h>
// setupapi.h needs the declarations of windows.h first.
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    std::printf("usage: board_setup INF HARDWARE_ID [BOARD_NUMBER]\n");
    return 2;
  }
  GUID guid{};
  wchar_t class_name[32] = {};
  if (!::SetupDiGetINFClassW(argv[1], &guid, class_name, 32, nullptr)) return 1;
  // The class as the INF's [ClassInstall32] section makes it, by the first
  // installation only (Wine rewrites the class's name when it is installed
  // again).
  GUID existing{};
  DWORD classes = 0;
  ::SetupDiClassGuidsFromNameW(class_name, &existing, 1, &classes);
  if (classes == 0 && !::SetupDiInstallClassW(nullptr, argv[1], 0, nullptr)) {
    std::printf("SetupDiInstallClass: error %lu\n", ::GetLastError());
    return 1;
  }

  const HDEVINFO list = ::SetupDiCreateDeviceInfoList(&guid, nullptr);
  if (list == INVALID_HANDLE_VALUE) return 1;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  int result = 1;
  // A MULTI_SZ: the ID and the empty string that ends the list.
  std::wstring ids = std::wstring(argv[2]) + L'\0' + L'\0';
  wchar_t instance[256] = {};
  if (!::SetupDiCreateDeviceInfoW(list, L"TK40912BOARD", &guid, nullptr, nullptr, DICD_GENERATE_ID, &device)) {
    std::printf("SetupDiCreateDeviceInfo: error %lu\n", ::GetLastError());
  } else if (!::SetupDiSetDeviceRegistryPropertyW(list, &device, SPDRP_HARDWAREID,
                                                   reinterpret_cast<const BYTE*>(ids.data()),
                                                   static_cast<DWORD>(ids.size() * sizeof(wchar_t)))) {
    std::printf("SetupDiSetDeviceRegistryProperty: error %lu\n", ::GetLastError());
  } else if (!::SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list, &device)) {
    std::printf("DIF_REGISTERDEVICE: error %lu\n", ::GetLastError());
  } else if (!::SetupDiGetDeviceInstanceIdW(list, &device, instance, 256, nullptr)) {
    std::printf("SetupDiGetDeviceInstanceId: error %lu\n", ::GetLastError());
  } else {
    result = 0;
    if (argc == 4) {
      // What the driver writes into the device key when it adds the board.
      const HKEY key = ::SetupDiCreateDevRegKeyW(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
      const DWORD number = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
      if (key == INVALID_HANDLE_VALUE ||
          ::RegSetValueExW(key, L"Board_number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof number) != ERROR_SUCCESS) {
        std::printf("Board_number: error %lu\n", ::GetLastError());
        result = 1;
      }
      if (key != INVALID_HANDLE_VALUE) ::RegCloseKey(key);
    }
    if (result == 0) std::printf("%ls\n", instance);
  }
  ::SetupDiDestroyDeviceInfoList(list);
  return result;
}
