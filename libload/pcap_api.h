// The capture interface that the EDCL link uses. On Linux it is libpcap's
// own header. On Windows the capture library is wpcap.dll of the capture
// driver's WinPcap-compatible installation, loaded when the link is first
// opened: the few types and functions used are declared here as that
// library's binary interface defines them, so the build needs no capture SDK.
#pragma once

#ifndef _WIN32

#include <pcap/pcap.h>

#else

#include <winsock2.h>  // struct timeval, struct sockaddr, u_char, u_int

#define PCAP_ERRBUF_SIZE 256

typedef struct pcap pcap_t;
typedef unsigned int bpf_u_int32;

struct bpf_insn;
struct bpf_program {
  u_int bf_len;
  struct bpf_insn* bf_insns;
};

struct pcap_pkthdr {
  struct timeval ts;
  bpf_u_int32 caplen;  // bytes captured
  bpf_u_int32 len;     // length on the wire
};

struct pcap_addr {
  struct pcap_addr* next;
  struct sockaddr* addr;
  struct sockaddr* netmask;
  struct sockaddr* broadaddr;
  struct sockaddr* dstaddr;
};

typedef struct pcap_if {
  struct pcap_if* next;
  char* name;  // "\Device\NPF_{adapter GUID}"
  char* description;
  struct pcap_addr* addresses;
  bpf_u_int32 flags;
} pcap_if_t;

namespace tk::capture {

// Loads wpcap.dll and its functions once per process. False when it is not
// installed or lacks a function; the first failure is reported on standard
// error with what to install. The functions below must not be called then.
bool Available();

}  // namespace tk::capture

// The library's functions under their own names (C++ linkage: these are
// calls through the pointers that Available() loaded).
int pcap_findalldevs(pcap_if_t** devices, char* error);
void pcap_freealldevs(pcap_if_t* devices);
pcap_t* pcap_open_live(const char* device, int snapshot_length, int promiscuous, int timeout_ms, char* error);
int pcap_setmintocopy(pcap_t* capture, int bytes);
int pcap_compile(pcap_t* capture, bpf_program* program, const char* text, int optimize, bpf_u_int32 netmask);
int pcap_setfilter(pcap_t* capture, bpf_program* program);
void pcap_freecode(bpf_program* program);
int pcap_sendpacket(pcap_t* capture, const u_char* frame, int length);
int pcap_next_ex(pcap_t* capture, pcap_pkthdr** header, const u_char** data);
void pcap_close(pcap_t* capture);

#endif
