// Cost of walking every section of a file, by index (GetSection 0 .. e_shnum-1
// with GetName, as the section lookup does) and in order (NextSection), at
// 100, 10,000 and 65,000 sections. The files are made by the library's own
// writer. Each figure is printed per section beside its limit, measured in
// the same run: a plain scan of the same file's section header table and
// name table read into memory at once (decode, name lookup), and, for
// linearity, the library's own per-section cost at 10,000 sections. At 100
// sections the fixed cost of opening the file dominates.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "elf/tk_elf.h"

namespace {

const std::vector<int> kCounts = {100, 10000, 65000};

std::string FileWith(int sections) {
  static std::map<int, std::string> made;
  auto it = made.find(sections);
  if (it != made.end()) return it->second;
  const auto dir = std::filesystem::temp_directory_path() / ("tk_elf_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / ("sections_" + std::to_string(sections) + ".abs")).string();
  {
    ELF elf(path.c_str(), elf_cmd::kCreate);
    elf.NewEhdr(1)->e_type = ET_EXEC;
    std::string names(1, '\0');
    std::vector<ELF_SECTION*> made_sections;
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

void SetPerSection(benchmark::State& state, int sections) {
  state.counters["per_section"] = benchmark::Counter(
      static_cast<double>(sections + 2),
      benchmark::Counter::kIsRate | benchmark::Counter::kIsIterationInvariant | benchmark::Counter::kInvert);
}

void BM_WalkByIndex(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const std::string path = FileWith(sections);
  for (auto _ : state) {
    ELF elf(path.c_str(), elf_cmd::kRead);
    const std::uint32_t count = elf.GetEhdr(1)->e_shnum;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      ELF_SECTION* s = elf.GetSection(i);
      const char* name = s->GetName();
      total += s->Header().sh_addr + (name != nullptr && name[1] == 's');
    }
    benchmark::DoNotOptimize(total);
  }
  SetPerSection(state, sections);
}

void BM_WalkNext(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const std::string path = FileWith(sections);
  for (auto _ : state) {
    ELF elf(path.c_str(), elf_cmd::kRead);
    std::size_t total = 0;
    for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s)) {
      const char* name = s->GetName();
      total += s->Header().sh_addr + (name != nullptr && name[1] == 's');
    }
    benchmark::DoNotOptimize(total);
  }
  SetPerSection(state, sections);
}

// The limit: read the same file, decode every section header and find every
// name, with no object model at all.
void BM_PlainScan(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const std::string path = FileWith(sections);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<char> file(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    Elf32_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    std::vector<Elf32_Shdr> table(h.e_shnum);
    std::memcpy(table.data(), file.data() + h.e_shoff, table.size() * sizeof(Elf32_Shdr));
    const char* names = file.data() + table[h.e_shstrndx].sh_offset;
    std::size_t total = 0;
    for (const Elf32_Shdr& s : table) {
      const char* name = names + s.sh_name;
      total += s.sh_addr + (name[1] == 's');
    }
    benchmark::DoNotOptimize(total);
  }
  SetPerSection(state, sections);
}

BENCHMARK(BM_WalkByIndex)->Arg(100)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WalkNext)->Arg(100)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainScan)->Arg(100)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Collects the per-section figures and prints them beside their limits.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // The median of the repetitions: the machine is shared.
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      const auto it = r.counters.find("per_section");
      if (it == r.counters.end()) continue;
      const std::string name = r.run_name.function_name;
      figures_[name][std::stoi(r.run_name.args)] = it->second.value * 1e9;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSection walk, median ns per section (limit: plain scan of the same file; linear: vs 10000 stays near 1)\n");
    std::printf("%-16s %8s %12s %12s %10s %12s\n", "walk", "sections", "ns/section", "plain ns", "ratio", "vs 10000");
    for (const char* walk : {"BM_WalkByIndex", "BM_WalkNext"}) {
      for (int n : kCounts) {
        const double own = figures_[walk][n];
        const double plain = figures_["BM_PlainScan"][n];
        const double base = figures_[walk][10000];
        std::printf("%-16s %8d %12.1f %12.1f %10.2f %12.2f\n", walk, n, own, plain,
                    plain > 0 ? own / plain : 0.0, base > 0 ? own / base : 0.0);
      }
    }
  }

 private:
  std::map<std::string, std::map<int, double>> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Make every file before anything is measured.
  for (int n : kCounts) FileWith(n);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("tk_elf_bench_" + std::to_string(::getpid())),
                              ignored);
  return 0;
}
