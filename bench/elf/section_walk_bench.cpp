// Cost of walking every section of a file through the library, beside its
// limit measured in the same run, at 100, 10,000 and 65,000 sections:
//   next:  ELF opened by name, NextSection from section 1 to the end, with
//          GetName and sh_addr of each section (how the host I/O service
//          walks);
//   index: GetSection 0 .. e_shnum-1 with GetName (how the section lookup
//          walks);
//   limit: a bare program that opens the file, reads the header, the section
//          header table and the name table itself (one pread each) and
//          visits every entry and its name.
// Each repetition times a batch of walks and as many limit scans, a walk and
// a scan one after the other, in alternating order, in processor time of
// the measuring thread (the machine is shared); every figure is the
// min/median/max over the repetitions, in ns per section, with the ratio
// walk/limit of each repetition. Target: median ratio at most 2 at 10,000
// and 65,000 sections. At 100 sections the fixed cost of opening dominates.
//
// Then a hostile file: a name table that claims 4 GiB, once in a sparse file
// that really is that long (the walk must not read it), once in a short file
// (the first lookup must fail). Each is opened and walked once; printed are
// the time, the peak of the bytes the process allocates and the growth of
// its resident set. Target: under a second and a few MiB each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "elf/tk_elf.h"

// Every allocation of the process is counted, so that the hostile cases can
// report the peak of what the library asked for.
namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* Counted(std::size_t n) {
  // The size sits in front of the block, 16 bytes to keep the alignment.
  void* raw = std::malloc(n + 16);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = n;
  const std::size_t now = live_bytes.fetch_add(n) + n;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(raw) + 16;
}

void Uncounted(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - 16;
  live_bytes.fetch_sub(*static_cast<std::size_t*>(raw));
  std::free(raw);
}
}  // namespace

void* operator new(std::size_t n) { return Counted(n); }
void* operator new[](std::size_t n) { return Counted(n); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<int> kCounts = {100, 10000, 65000};
constexpr int kRepetitions = 21;

std::filesystem::path ScratchDir() {
  return std::filesystem::temp_directory_path() / ("tk_elf_bench_" + std::to_string(::getpid()));
}

// A file of the given number of sections (plus section 0 and the name
// table), made by the library's own writer.
std::string FileWith(int sections) {
  static std::map<int, std::string> made;
  auto it = made.find(sections);
  if (it != made.end()) return it->second;
  std::filesystem::create_directories(ScratchDir());
  const std::string path = (ScratchDir() / ("sections_" + std::to_string(sections) + ".abs")).string();
  {
    ELF elf(path.c_str(), elf_cmd::kCreate);
    elf.NewEhdr(1)->e_type = ET_EXEC;
    std::string names(1, '\0');
    for (int i = 0; i < sections; ++i) {
      ELF_SECTION* s = elf.NewSection();
      s->Header().sh_type = SHT_PROGBITS;
      s->Header().sh_addr = 0x1000u + 4u * static_cast<std::uint32_t>(i);
      s->Header().sh_name = static_cast<std::uint32_t>(names.size());
      names += ".s" + std::to_string(i);
      names.push_back('\0');
      std::memcpy(s->NewData()->Allocate(4), &i, 4);
    }
    // One name table buffer for all names: naming sections one by one lays
    // the whole file out each time.
    ELF_SECTION* table = elf.NewSection();
    table->Header().sh_type = SHT_STRTAB;
    table->Header().sh_name = static_cast<std::uint32_t>(names.size());
    names += ".shstrtab";
    names.push_back('\0');
    ELF_DATA* d = table->NewData();
    std::memcpy(d->Allocate(static_cast<std::uint32_t>(names.size())), names.data(), names.size());
    elf.GetEhdr(1)->e_shstrndx = static_cast<std::uint16_t>(table->Index());
    elf.Update(elf_cmd::kWrite);
  }
  made[sections] = path;
  return path;
}

std::size_t WalkNext(const std::string& path) {
  ELF elf(path.c_str(), elf_cmd::kRead);
  std::size_t total = 0;
  for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s)) {
    const char* name = s->GetName();
    total += s->Header().sh_addr + (name != nullptr && name[1] == 's');
  }
  return total;
}

std::size_t WalkByIndex(const std::string& path) {
  ELF elf(path.c_str(), elf_cmd::kRead);
  const std::uint32_t count = elf.GetEhdr(1)->e_shnum;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    ELF_SECTION* s = elf.GetSection(i);
    const char* name = s->GetName();
    total += s->Header().sh_addr + (name != nullptr && name[1] == 's');
  }
  return total;
}

bool ReadAll(int fd, void* into, std::size_t n, off_t at) {
  return ::pread(fd, into, n, at) == static_cast<ssize_t>(n);
}

// The limit: no object model, no checks beyond what keeps it in bounds.
std::size_t PlainScan(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  Elf32_Ehdr h;
  if (!ReadAll(fd, &h, sizeof h, 0)) std::abort();
  std::vector<Elf32_Shdr> table(h.e_shnum);
  if (!ReadAll(fd, table.data(), table.size() * sizeof(Elf32_Shdr), h.e_shoff)) std::abort();
  const Elf32_Shdr& strtab = table.at(h.e_shstrndx);
  std::vector<char> names(strtab.sh_size + std::size_t{1}, '\0');
  if (!ReadAll(fd, names.data(), strtab.sh_size, strtab.sh_offset)) std::abort();
  ::close(fd);
  std::size_t total = 0;
  // Section 0 is not visited: the walk starts at 1 too.
  for (std::size_t i = 1; i < table.size(); ++i) {
    const char* name = names.data() + std::min<std::size_t>(table[i].sh_name, strtab.sh_size);
    total += table[i].sh_addr + (name[1] == 's');
  }
  return total;
}

struct Figures {
  std::vector<double> path, limit, ratio;  // ns per section, per repetition
};
std::map<std::string, std::map<int, Figures>> figures;

// Walks per repetition: enough to last a few milliseconds.
int BatchFor(int sections) { return std::max(5, 400000 / sections); }

// The processor time of this thread: the walk and the limit only read the
// page cache and compute, and the time other processes of the shared
// machine take in between is not theirs.
double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double Seconds(std::size_t (*walk)(const std::string&), const std::string& path, std::size_t& total) {
  const double start = ThreadSeconds();
  total += walk(path);
  return ThreadSeconds() - start;
}

// Each repetition runs the walk and the limit one after the other, batch
// times, the one first and the other first in turn, so that a disturbance
// of the shared machine falls on both alike.
void Walk(benchmark::State& state, const char* label, std::size_t (*walk)(const std::string&)) {
  const int sections = static_cast<int>(state.range(0));
  const std::string path = FileWith(sections);
  // Also a warm-up: the allocator settles on its sizes (the first large
  // blocks come straight from the system, fresh pages and all).
  for (int warm = 0; warm < 3; ++warm) {
    if (walk(path) != PlainScan(path)) {
      state.SkipWithError("the walk and the limit disagree");
      return;
    }
  }
  const int batch = BatchFor(sections);
  const double per_section = 1e9 / (static_cast<double>(batch) * (sections + 1));
  Figures& f = figures[label][sections];
  int turn = 0;
  for (auto _ : state) {
    double path_s = 0, limit_s = 0;
    std::size_t total = 0;
    for (int i = 0; i < batch; ++i, ++turn) {
      if (turn % 2 == 0) {
        path_s += Seconds(walk, path, total);
        limit_s += Seconds(PlainScan, path, total);
      } else {
        limit_s += Seconds(PlainScan, path, total);
        path_s += Seconds(walk, path, total);
      }
    }
    benchmark::DoNotOptimize(total);
    f.path.push_back(path_s * per_section);
    f.limit.push_back(limit_s * per_section);
    f.ratio.push_back(path_s / limit_s);
    state.SetIterationTime(path_s / batch);
  }
}

void BM_WalkNext(benchmark::State& state) { Walk(state, "next", WalkNext); }
void BM_WalkByIndex(benchmark::State& state) { Walk(state, "index", WalkByIndex); }

BENCHMARK(BM_WalkNext)->Arg(100)->Arg(10000)->Arg(65000)->UseManualTime()->Iterations(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkByIndex)->Arg(100)->Arg(10000)->Arg(65000)->UseManualTime()->Iterations(kRepetitions)->Unit(benchmark::kMicrosecond);

// --- Hostile name table ---------------------------------------------------

void Put(std::vector<unsigned char>& image, std::size_t at, const void* value, std::size_t n) {
  std::memcpy(image.data() + at, value, n);
}

// Header, three section headers (0, .text, the name table) and the first
// bytes of the name table; the name table claims 0xFFFFFFFF bytes. When
// sparse, the file is then stretched with ftruncate to hold all of them;
// .text's name then starts at text_name, 3 GiB in when far.
std::string HostileFile(bool sparse, std::uint32_t text_name) {
  constexpr std::uint32_t kShoff = 52, kNames = kShoff + 3 * 40, kClaimed = 0xFFFFFFFFu;
  std::vector<unsigned char> image(kNames + 16, 0);
  Elf32_Ehdr h{};
  std::memcpy(h.e_ident, "\x7F" "ELF", 4);
  h.e_ident[EI_CLASS] = ELFCLASS32;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = 1;
  h.e_type = ET_EXEC;
  h.e_machine = kElfMachineVx;
  h.e_version = 1;
  h.e_shoff = kShoff;
  h.e_ehsize = sizeof h;
  h.e_shentsize = sizeof(Elf32_Shdr);
  h.e_shnum = 3;
  h.e_shstrndx = 2;
  Put(image, 0, &h, sizeof h);
  Elf32_Shdr text{};
  text.sh_name = text_name;
  text.sh_type = SHT_PROGBITS;
  Put(image, kShoff + 40, &text, sizeof text);
  Elf32_Shdr names{};
  names.sh_name = 7;
  names.sh_type = SHT_STRTAB;
  names.sh_offset = kNames;
  names.sh_size = kClaimed;
  Put(image, kShoff + 80, &names, sizeof names);
  Put(image, kNames, "\0.text\0.names", 14);
  const std::string path =
      (ScratchDir() / ((sparse ? "sparse_4g_" : "short_4g_") + std::to_string(text_name) + ".abs")).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  if (sparse && ::truncate(path.c_str(), static_cast<off_t>(kNames) + kClaimed) != 0) std::abort();
  return path;
}

long ResidentPeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void ResetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void HostileCase(const char* label, bool sparse, std::uint32_t text_name) {
  const std::string path = HostileFile(sparse, text_name);
  ResetResidentPeak();
  const long resident_before = ResidentPeakKiB();
  const std::size_t live_before = live_bytes.load();
  peak_bytes.store(live_before);
  std::string answer;
  const auto start = Clock::now();
  try {
    ELF elf(path.c_str(), elf_cmd::kRead);
    for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s)) {
      const char* name = s->GetName();
      if (name == nullptr) {
        answer += "(none) ";
        continue;
      }
      answer.append("'").append(name).append("' ");
    }
  } catch (const ELF_ERROR& error) {
    answer = error.Text();
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double allocated_mib = static_cast<double>(peak_bytes.load() - live_before) / (1 << 20);
  const double resident_mib = static_cast<double>(ResidentPeakKiB() - resident_before) / 1024;
  std::printf("%-34s %10.3f %14.3f %13.3f   %s\n", label, ms, allocated_mib, resident_mib, answer.c_str());
}

// min, median and max of a figure.
std::string Spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%7.2f %7.2f %7.2f", values.front(), values[values.size() / 2], values.back());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Make every file before anything is measured.
  for (int n : kCounts) FileWith(n);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\nSection walk over %d repetitions; ns per section, min median max (limit: bare reads of the same"
              " file; target: median ratio <= 2 at 10000 and 65000 sections)\n",
              kRepetitions);
  std::printf("%-6s %8s | %-23s | %-23s | %-23s\n", "walk", "sections", "walk", "limit", "ratio walk/limit");
  for (const char* walk : {"next", "index"}) {
    for (int n : kCounts) {
      const auto it = figures[walk].find(n);
      if (it == figures[walk].end() || it->second.path.empty()) continue;
      std::printf("%-6s %8d | %s | %s | %s\n", walk, n, Spread(it->second.path).c_str(),
                  Spread(it->second.limit).c_str(), Spread(it->second.ratio).c_str());
    }
  }

  std::printf("\nName table claiming 4 GiB, one open and walk (target: < 1000 ms, a few MiB)\n");
  std::printf("%-34s %10s %14s %13s   %s\n", "file", "ms", "allocated MiB", "resident MiB", "answer");
  HostileCase("sparse file holding 4 GiB", true, 1);
  HostileCase("the same, a name 3 GiB into it", true, 0xC0000000u);
  HostileCase("short file claiming 4 GiB", false, 1);

  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
  return 0;
}
