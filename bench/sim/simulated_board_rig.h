// A simulated board in the benchmark's own process: bus memory, its window
// decoder and the on-board monitor with real cores, and the loader's steps
// (the program's segments written through the bus, the start written as
// the host writes it).
#pragma once

#include <elf.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cores/core_view.h"
#include "elf/tk_elf.h"
#include "monitor/monitor.h"

namespace tk::bench {

using namespace tk::sim;

// A board with its monitor and real cores.
class Board {
 public:
  Board() : monitor_(bus_, decoder_, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }) {
    decoder_.Freeze();
  }

  // Loads the program's file bytes as the loader does and starts the core as
  // the host does; false if the file is not a program for it.
  bool Start(cores::CoreId id, const std::string& path) {
    const cores::CoreView view = cores::ViewOf(id);
    ELF file(path.c_str(), elf_cmd::kRead);
    const Elf32_Ehdr* header = file.GetEhdr(1);
    const Elf32_Phdr* table = file.GetPhdr();
    if (header == nullptr || table == nullptr) return false;
    for (unsigned i = 0; i < header->e_phnum; ++i) {
      const Elf32_Phdr& segment = table[i];
      if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
      const cores::Region* region = cores::FindRegion(view, segment.p_paddr, segment.p_filesz);
      if (region == nullptr) return false;
      std::vector<std::uint8_t> bytes(segment.p_filesz);
      file.LoadSegment(&segment, bytes.data(), true);
      bus_.Write(region->bus + (segment.p_paddr - region->begin), bytes.data(), bytes.size());
    }
    bus_.Write32(cores::ExchangeBlockOf(id), TK_STATUS_LOADED);
    if (id.IsCentral()) {
      bus_.Write32(TK_CENTRAL_START_ADDRESS, header->e_entry & ~3u);
      bus_.Write32(TK_CENTRAL_START_COMMAND, TK_START_CENTRAL_CORE);
    } else {
      const std::uint32_t stub[TK_ARM_STUB_WORDS] = {TK_ARM_STUB_LOAD_ENTRY, TK_ARM_STUB_CALL_ENTRY,
                                                     header->e_entry & ~3u};
      bus_.Write(view.front().bus, stub, sizeof stub);
      bus_.Write32(tk_arm_start_register(id.cluster), 1);
    }
    return true;
  }

  // Waits for the core's program to finish; false unless it ended well.
  bool Finished(cores::CoreId id) {
    monitor::Core& core = monitor_.CoreOf(id);
    while (!core.WaitUntilStopped(std::chrono::seconds(60))) {
    }
    return core.State() == monitor::CoreState::Halted &&
           (memory_.Read32(cores::ExchangeBlockOf(id)) & TK_STATUS_FINISHED) != 0;
  }

  // Runs one program to its end on each of `ids` at once.
  bool RunAll(const std::vector<cores::CoreId>& ids, const std::string& path) {
    for (const cores::CoreId& id : ids) {
      if (!Start(id, path)) return false;
    }
    bool ok = true;
    for (const cores::CoreId& id : ids) ok = Finished(id) && ok;
    return ok;
  }
  bool Run(cores::CoreId id, const std::string& path) { return RunAll({id}, path); }

  monitor::Core& CoreOf(cores::CoreId id) { return monitor_.CoreOf(id); }
  monitor::Monitor& Monitor() { return monitor_; }
  hw::BusMemory& Memory() { return memory_; }
  hw::BoardBus& Bus() { return bus_; }

 private:
  hw::BusMemory memory_;
  hw::WindowDecoder decoder_;
  hw::BoardBus bus_{memory_, decoder_};
  monitor::Monitor monitor_;
};

}  // namespace tk::bench
