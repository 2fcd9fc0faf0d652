// A core's track on the timeline and the profiler's samples, with scripted
// models on real core threads: waits that only look again are one wait, a
// fault is a moment with its cause and pc, and the sampler counts a pc only
// when the core has run since its last look.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "child_process.h"
#include "monitor/core.h"
#include "monitor/pc_sampler.h"
#include "trace/json_reader.h"
#include "trace/recorder.h"
#include "wait_scale.h"

namespace tk::sim::monitor {
namespace {

using cores::SliceEnd;
using cores::SliceResult;
using namespace std::chrono_literals;

const auto kBound = std::chrono::milliseconds(30000 * test::kWaitScale);

// Runs `steps` slice by slice; a step with `busy` spins that long first.
// Publishes pc 0x400 + step on request.
struct ScriptedSlice {
  SliceEnd end;
  const char* waits_for = "wait";
  std::chrono::microseconds busy{0};
};

class ScriptedModel final : public cores::CoreModel {
 public:
  explicit ScriptedModel(std::vector<ScriptedSlice> steps) : steps_(std::move(steps)) {}
  void Prepare(std::uint32_t) override { next_ = 0; }
  SliceResult RunSlice(std::uint64_t) override {
    const ScriptedSlice step = next_ < steps_.size() ? steps_[next_] : ScriptedSlice{SliceEnd::Halted};
    ++next_;
    const auto until = std::chrono::steady_clock::now() + step.busy;
    while (std::chrono::steady_clock::now() < until) {
      if (asked_.exchange(false)) published_.store(((published_.load() >> 32) + 1) << 32 | (0x400 + next_));
    }
    SliceResult result{step.end, 1us, {}, step.waits_for};
    if (step.end == SliceEnd::Faulted) result.fault = {0x864, 0x20000000, "write to an unmapped address"};
    return result;
  }
  std::uint64_t PublishedPc() const override { return published_.load(); }
  void AskPc() override { asked_ = true; }

 private:
  std::vector<ScriptedSlice> steps_;
  std::size_t next_ = 0;
  std::atomic<bool> asked_{false};
  std::atomic<std::uint64_t> published_{0};
};

// Runs one program of `steps` on a core; the core stays for the caller.
std::unique_ptr<Core> RunOnCore(std::vector<ScriptedSlice> steps, bool wait = true) {
  auto core = std::make_unique<Core>(
      cores::CoreId{0, 1}, [steps](cores::CoreId) { return std::make_unique<ScriptedModel>(steps); },
      [](cores::CoreId, const cores::CoreFault&) {});
  EXPECT_TRUE(core->Start(0x100));
  if (wait) {
    EXPECT_TRUE(core->WaitUntilStopped(kBound));
  }
  return core;
}

std::vector<const trace::JsonValue*> Events(const trace::JsonValue& trace, const std::string& name) {
  std::vector<const trace::JsonValue*> found;
  for (const trace::JsonValue& event : trace["traceEvents"].Items()) {
    if (event["name"].String() == name) found.push_back(&event);
  }
  return found;
}

TEST(CoreTimelineTest, WaitsThatOnlyLookAgainAreOneWaitAndWorkBetweenWaitsEndsIt) {
  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(trace::Start(dir.File("t.json"), "test", error)) << error;
  RunOnCore({{SliceEnd::Waiting, "barrier"},
             {SliceEnd::Waiting, "barrier"},
             {SliceEnd::Waiting, "barrier"},
             {SliceEnd::Running, "", 5ms},  // real work: the barrier wait is over
             {SliceEnd::Waiting, "wfe", 5ms},
             {SliceEnd::Waiting, "wfe"},
             {SliceEnd::Waiting, "sleep"},
             {SliceEnd::Faulted}});
  EXPECT_TRUE(trace::Stop(error)) << error;
  std::optional<trace::JsonValue> trace = trace::ReadJsonFile(dir.File("t.json"), error);
  ASSERT_TRUE(trace) << error;
  ASSERT_EQ(Events(*trace, "program").size(), 1u);
  const trace::JsonValue& program = *Events(*trace, "program")[0];
  ASSERT_EQ(Events(*trace, "barrier").size(), 1u);
  EXPECT_EQ(Events(*trace, "wfe").size(), 1u);
  EXPECT_EQ(Events(*trace, "sleep").size(), 1u);
  // The barrier wait ends where the work begins: the 5 ms of work and the
  // 5 ms of the slice before the wfe lie between the two waits.
  const trace::JsonValue& barrier = *Events(*trace, "barrier")[0];
  const trace::JsonValue& wfe = *Events(*trace, "wfe")[0];
  EXPECT_GE(wfe["ts"].Number() - (barrier["ts"].Number() + barrier["dur"].Number()), 9999.0);
  EXPECT_GE(barrier["ts"].Number(), program["ts"].Number());
  ASSERT_EQ(Events(*trace, "fault").size(), 1u);
  const trace::JsonValue& fault = *Events(*trace, "fault")[0];
  EXPECT_EQ(fault["ph"].String(), "i");
  EXPECT_EQ(fault["args"]["cause"].String(), "write to an unmapped address");
  EXPECT_EQ(fault["args"]["pc"].Integer(), 0x864);
  EXPECT_EQ(fault["tid"].Integer(), program["tid"].Integer());
}

TEST(PcSamplerTest, CountsAPcOnlyWhenTheCoreRanSinceItsLastLook) {
  // 400 ms of work in 4 slices, then a halt.
  const auto core = RunOnCore({{SliceEnd::Running, "", 100ms},
                               {SliceEnd::Running, "", 100ms},
                               {SliceEnd::Running, "", 100ms},
                               {SliceEnd::Running, "", 100ms}},
                              false);
  PcSampler sampler({{0, core.get()}}, 1000);
  ASSERT_TRUE(core->WaitUntilStopped(kBound));
  std::this_thread::sleep_for(50ms);  // a stopped core gives no samples
  sampler.Stop();
  const std::vector<PcSampler::CoreSamples> samples = sampler.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].id, (cores::CoreId{0, 1}));
  // At most one sample per tick of the 400 ms; on a loaded machine fewer.
  EXPECT_GT(samples[0].total, 20u);
  EXPECT_LE(samples[0].total, 450u);
  std::uint64_t sum = 0;
  for (const auto& [pc, count] : samples[0].by_pc) {
    EXPECT_GE(pc, 0x401u);
    EXPECT_LE(pc, 0x404u);
    sum += count;
  }
  EXPECT_EQ(sum, samples[0].total);
}

TEST(PcSamplerTest, ACoreThatOnlyWaitsGivesNoSamples) {
  std::vector<ScriptedSlice> waits(200, ScriptedSlice{SliceEnd::Waiting, "barrier"});
  const auto core = RunOnCore(waits, false);
  PcSampler sampler({{0, core.get()}}, 1000);
  ASSERT_TRUE(core->WaitUntilStopped(kBound));
  sampler.Stop();
  EXPECT_TRUE(sampler.Samples().empty());
}

}  // namespace
}  // namespace tk::sim::monitor
