// wpcap.dll, loaded at run time: the EDCL link works where the capture
// driver is installed, and the library still loads and serves PCIe boards
// where it is not.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "pcap_api.h"

namespace tk::capture {
namespace {

// Entry points resolved from wpcap.dll, one field for each wrapper at the end of the file. The
// signatures here must match the library's exactly: the address is cast to the field's type, so a
// mismatch compiles and shows only when the call is made.
struct Functions {
  int (*findalldevs)(pcap_if_t**, char*) = nullptr;
  void (*freealldevs)(pcap_if_t*) = nullptr;
  pcap_t* (*open_live)(const char*, int, int, int, char*) = nullptr;
  int (*setmintocopy)(pcap_t*, int) = nullptr;
  int (*compile)(pcap_t*, bpf_program*, const char*, int, bpf_u_int32) = nullptr;
  int (*setfilter)(pcap_t*, bpf_program*) = nullptr;
  void (*freecode)(bpf_program*) = nullptr;
  int (*sendpacket)(pcap_t*, const u_char*, int) = nullptr;
  int (*next_ex)(pcap_t*, pcap_pkthdr**, const u_char**) = nullptr;
  void (*close)(pcap_t*) = nullptr;
  // Holds the result of Load, and is the only field that tells whether the pointers may be used.
  // After a partial failure some of them are non-null although the library has been released.
  bool loaded = false;
};

// Written only inside the call_once of Available() and read without a lock afterwards, so a thread
// must have had true from Available() before it calls a wrapper.
Functions g_functions;

// Pointer is deduced from the field passed in, so the address gets that field's signature without
// naming it a second time.
template <typename Pointer>
bool Bind(HMODULE library, const char* name, Pointer& pointer) {
  pointer = reinterpret_cast<Pointer>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
  return pointer != nullptr;
}

// wpcap.dll from the system directory, where a WinPcap-compatible
// installation puts it, else from the capture driver's own directory under
// it (Npcap's native installation). Never from the program's or the current
// directory.
HMODULE LoadCaptureLibrary() {
  // The flag limits the search to the system directory, for the library's own dependencies as
  // well.
  if (const HMODULE library = ::LoadLibraryExW(L"wpcap.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return library;
  wchar_t system[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  // Zero means failure. When the buffer is too small the call returns the size it needs, so a
  // length of MAX_PATH or more means that `system` holds no usable path.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(system, length) + L"\\Npcap\\wpcap.dll";
  // The altered search path finds its companion Packet.dll beside it.
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool Load(Functions& f) {
  const HMODULE library = LoadCaptureLibrary();
  if (library == nullptr) {
    std::fprintf(stderr,
                 "tk40912load: the Ethernet debug link needs wpcap.dll, which cannot be loaded (error %lu); "
                 "install Npcap (or WinPcap)\n",
                 static_cast<unsigned long>(::GetLastError()));
    return false;
  }
  // The chain stops at the first name that is missing, which leaves the later pointers null. A
  // function added to the table needs its own Bind here, or its wrapper would call a null pointer.
  const bool complete = Bind(library, "pcap_findalldevs", f.findalldevs) &&
                        Bind(library, "pcap_freealldevs", f.freealldevs) &&
                        Bind(library, "pcap_open_live", f.open_live) &&
                        Bind(library, "pcap_setmintocopy", f.setmintocopy) &&
                        Bind(library, "pcap_compile", f.compile) && Bind(library, "pcap_setfilter", f.setfilter) &&
                        Bind(library, "pcap_freecode", f.freecode) &&
                        Bind(library, "pcap_sendpacket", f.sendpacket) &&
                        Bind(library, "pcap_next_ex", f.next_ex) && Bind(library, "pcap_close", f.close);
  if (!complete) {
    std::fprintf(stderr, "tk40912load: wpcap.dll lacks a function of the capture interface; "
                         "install Npcap (or WinPcap)\n");
    ::FreeLibrary(library);
    return false;
  }
  // Stays loaded for the life of the process.
  return true;
}

}  // namespace

bool Available() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until Load has finished. A Load that
  // returned false is not repeated, so a driver installed later is noticed only by a new process.
  std::call_once(once, [] { g_functions.loaded = Load(g_functions); });
  return g_functions.loaded;
}

}  // namespace tk::capture

using tk::capture::g_functions;

// The wrappers forward their arguments and results unchanged and do not check the pointer. They
// carry libpcap's own names, so calling code reads the same on Linux and Windows.
int pcap_findalldevs(pcap_if_t** devices, char* error) { return g_functions.findalldevs(devices, error); }
void pcap_freealldevs(pcap_if_t* devices) { g_functions.freealldevs(devices); }
pcap_t* pcap_open_live(const char* device, int snapshot_length, int promiscuous, int timeout_ms, char* error) {
  return g_functions.open_live(device, snapshot_length, promiscuous, timeout_ms, error);
}
int pcap_setmintocopy(pcap_t* capture, int bytes) { return g_functions.setmintocopy(capture, bytes); }
int pcap_compile(pcap_t* capture, bpf_program* program, const char* text, int optimize, bpf_u_int32 netmask) {
  return g_functions.compile(capture, program, text, optimize, netmask);
}
int pcap_setfilter(pcap_t* capture, bpf_program* program) { return g_functions.setfilter(capture, program); }
void pcap_freecode(bpf_program* program) { g_functions.freecode(program); }
int pcap_sendpacket(pcap_t* capture, const u_char* frame, int length) {
  return g_functions.sendpacket(capture, frame, length);
}
int pcap_next_ex(pcap_t* capture, pcap_pkthdr** header, const u_char** data) {
  return g_functions.next_ex(capture, header, data);
}
void pcap_close(pcap_t* capture) { g_functions.close(capture); }
