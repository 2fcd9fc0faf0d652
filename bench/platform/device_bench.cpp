// Device requests through DeviceFile and DeviceServer beside their limits,
// measured in the same run over the same kind of socket:
//   - a 4-byte read round trip beside a raw 4-byte socket ping-pong;
//   - 1 MiB and 16 MiB reads beside one raw request/reply of the same bytes
//     plus the one memcpy the device needs to fill the reply.
// Each repetition times both, alternating which goes first; the summary gives
// min, median and max of each and of their ratio (limit time / device time;
// 1.0 means as fast as the limit). Block reads aim at >= 0.8.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_file.h"
#include "platform/device_server.h"
#include "paired_samples.h"
#include "raw_socket.h"


namespace {

using namespace tk::platform;

constexpr std::size_t kLargest = 16u << 20;

// A device that serves reads from memory, as a board host serves them from
// the board: one copy into the request's buffer.
class MemoryDevice : public DeviceHandler, public RegistryHandler {
 public:
  MemoryDevice() : memory_(kLargest, 0x5A) {}
  IoStatus Create(OpenDevice&) override { return {kStatusSuccess, 0}; }
  IoStatus Close(OpenDevice&) override { return {kStatusSuccess, 0}; }
  IoStatus Read(OpenDevice&, std::uint64_t position, std::span<std::uint8_t> buffer) override {
    if (position > memory_.size() || buffer.size() > memory_.size() - position) return {kStatusInvalidParameter, 0};
    std::memcpy(buffer.data(), memory_.data() + position, buffer.size());
    return {kStatusSuccess, static_cast<std::uint32_t>(buffer.size())};
  }
  IoStatus Write(OpenDevice&, std::uint64_t, std::span<std::uint8_t> buffer) override {
    return {kStatusSuccess, static_cast<std::uint32_t>(buffer.size())};
  }
  IoStatus DeviceControl(OpenDevice&, std::uint32_t, std::span<std::uint8_t>, std::uint32_t, std::uint32_t) override {
    return {kStatusInvalidDeviceRequest, 0};
  }
  NtStatus ClassGuidsFromName(std::string_view, std::vector<ClassGuid>&) override { return kStatusSuccess; }
  NtStatus PresentDevices(const ClassGuid&, std::vector<DeviceInfo>&) override { return kStatusSuccess; }
  NtStatus QueryDeviceValue(std::string_view, std::string_view, RegistryValue&) override {
    return kStatusObjectNameNotFound;
  }
  NtStatus RestartDevice(std::string_view) override { return kStatusSuccess; }

 private:
  std::vector<std::uint8_t> memory_;
};

// One board host with one open handle for the whole run.
struct DeviceSetup {
  DeviceSetup() {
    char pattern[] = "/tmp/tk40912-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path = pattern;
    DeviceDirectory directory(path, AccessScope{});
    if (server.Start(directory) || server.PublishDevice("tk40912pci00", &device)) std::abort();
    if (file.Open("\\\\.\\tk40912pci00", directory) != kStatusSuccess) std::abort();
  }
  ~DeviceSetup() {
    file.Close();
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
  MemoryDevice device;
  DeviceServer server{device, device};
  DeviceFile file;
};

DeviceSetup& Device() {
  static DeviceSetup setup;
  return setup;
}

using tk::bench::ReceiveAll;
using tk::bench::SendAll;

// The limit: a peer thread on a Unix-domain stream socket pair that answers
// each request (the byte count wanted) with one memcpy into its buffer and
// one send of that many bytes.
struct RawPeer {
  RawPeer() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    thread = std::thread([this] {
      std::vector<std::uint8_t> source(kLargest, 0x5A);
      std::vector<std::uint8_t> buffer(kLargest);
      std::uint32_t wanted = 0;
      while (ReceiveAll(fds[1], &wanted, sizeof wanted) && wanted <= kLargest) {
        std::memcpy(buffer.data(), source.data(), wanted);
        if (!SendAll(fds[1], buffer.data(), wanted)) break;
      }
    });
  }
  ~RawPeer() {
    ::shutdown(fds[0], SHUT_RDWR);
    thread.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2];
  std::thread thread;
};

RawPeer& Raw() {
  static RawPeer peer;
  return peer;
}

std::map<std::string, tk::bench::Samples> samples;

// Each iteration times one device read and one raw exchange of the same
// size, alternating which goes first.
void BM_ReadBesideRaw(benchmark::State& state) {
  const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint8_t> device_buffer(size), raw_buffer(size);
  DeviceFile& file = Device().file;
  const int fd = Raw().fds[0];
  const std::string name = size == 4 ? "4-byte read round trip" : std::to_string(size >> 20) + " MiB read";
  tk::bench::Samples& into = samples[name];
  for (auto _ : state) {
    const bool ok = tk::bench::Pair(
        into,
        [&](double& seconds) {
          return tk::bench::Timed(seconds, [&] { return file.ReadAt(0, device_buffer).Transferred() == size; });
        },
        [&](double& seconds) {
          return tk::bench::Timed(seconds, [&] {
            return SendAll(fd, &size, sizeof size) && ReceiveAll(fd, raw_buffer.data(), size);
          });
        });
    if (!ok) {
      state.SkipWithError("a read failed");
      return;
    }
    benchmark::DoNotOptimize(device_buffer.data());
    benchmark::DoNotOptimize(raw_buffer.data());
    state.SetIterationTime(into.path.back());
  }
}

BENCHMARK(BM_ReadBesideRaw)->Arg(4)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBesideRaw)->Arg(1 << 20)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBesideRaw)->Arg(16 << 20)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  tk::bench::PrintSummary(samples, "(us)", 1e6);
  std::printf("targets: 1 MiB and 16 MiB reads ratio >= 0.80; 4-byte round trip: reported\n");
  benchmark::Shutdown();
  return 0;
}
