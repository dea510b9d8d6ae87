// Script host benchmarks: one action call through the host's dispatch (an
// implemented action, a stub), scripts making many calls with and without
// the call log, and the timer manager's answer from its cache beside a full
// scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/capture_output.h"

namespace {

// GetGameDifficulty: the dispatch (bounds check, indexed member call, the
// try block) around a handler that only pushes an int.
void BM_DispatchFixedAnswer(benchmark::State& state) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, ScriptHostSettings{}, &output);
  QRScriptStack& stack = host.VM().GetStack();
  for (auto _ : state) {
    host.OnExecuteAction(host.VM(), stack, 513, 0);
    benchmark::DoNotOptimize(stack.PopInt());
  }
}
BENCHMARK(BM_DispatchFixedAnswer);

// abs: one int popped and one pushed.
void BM_DispatchAbs(benchmark::State& state) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, ScriptHostSettings{}, &output);
  QRScriptStack& stack = host.VM().GetStack();
  for (auto _ : state) {
    stack.PushInt(-5);
    host.OnExecuteAction(host.VM(), stack, 77, 1);
    benchmark::DoNotOptimize(stack.PopInt());
  }
}
BENCHMARK(BM_DispatchAbs);

ScriptHostSettings WithStubs(std::string call_log = {}) {
  ScriptHostSettings settings;
  settings.Stubs = true;
  settings.CallLogPath = std::move(call_log);
  return settings;
}

// abs again, in a run with simulated actions (the dispatch's checked path:
// the argument count against the prototype).
void BM_DispatchAbsWithStubs(benchmark::State& state) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, WithStubs(), &output);
  QRScriptStack& stack = host.VM().GetStack();
  for (auto _ : state) {
    stack.PushInt(-5);
    host.OnExecuteAction(host.VM(), stack, 77, 1);
    benchmark::DoNotOptimize(stack.PopInt());
  }
}
BENCHMARK(BM_DispatchAbsWithStubs);

// A stub: GetSubRace(object) pops its object and pushes the int 0. To
// compare with BM_DispatchAbs (the goal: at most twice its time).
void BM_DispatchStub(benchmark::State& state) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, WithStubs(), &output);
  QRScriptStack& stack = host.VM().GetStack();
  for (auto _ : state) {
    stack.PushObjectId(ObjectId{5});
    host.OnExecuteAction(host.VM(), stack, 490, 1);
    benchmark::DoNotOptimize(stack.PopInt());
  }
}
BENCHMARK(BM_DispatchStub);

// A stub with two arguments, one a text: GetLocalInt(object, string).
void BM_DispatchStubTwoArguments(benchmark::State& state) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, WithStubs(), &output);
  QRScriptStack& stack = host.VM().GetStack();
  for (auto _ : state) {
    stack.PushString("LEG_QUEST_ACTIVE");
    stack.PushObjectId(ObjectId{5});
    host.OnExecuteAction(host.VM(), stack, 51, 2);
    benchmark::DoNotOptimize(stack.PopInt());
  }
}
BENCHMARK(BM_DispatchStubTwoArguments);

// A script whose loop makes kCallsPerRun calls of one action a run; nine
// runs make 100,008 calls (each run is one top-level execution with its own
// instruction budget). range(0): 0 abs(-5), 1 GetLocalInt(OBJECT_SELF,
// "LEG_QUEST_ACTIVE") (stubbed). range(1): 1 with the call log (a file in
// the temporary folder), 2 with the call log to /dev/null (its formatting
// alone), 0 without.
constexpr int32_t kCallsPerRun = 11112;
constexpr int kRuns = 9;

std::string WriteCallLoop(const std::filesystem::path& folder, bool local_int) {
  using ncs_asm::Assembler;
  using ncs_asm::Label;
  using enum script_vm::Opcode;
  using enum script_vm::TypeCode;
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).Const(0);
  Label loop = a.Here("loop");
  if (local_int) {
    a.Const("LEG_QUEST_ACTIVE").ConstObject(0).Action(51, 2).MovSp(-4);
  } else {
    a.Const(-5).Action(77, 1).MovSp(-4);
  }
  a.Op(INCISP, kInt, {-4}).CpTopSp(-4, 4).Const(kCallsPerRun).Op(LT, kIntInt).Jnz(loop);
  a.MovSp(-4).Retn();
  const std::string path = (folder / (local_int ? "bench_local_int.ncs" : "bench_abs.ncs")).string();
  a.WriteFile(path);
  return path;
}

void BM_ScriptOf100000Calls(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string script = WriteCallLoop(folder, state.range(0) == 1);
  const std::string log = (folder / "bench_calls.jsonl").string();
  qrl_test::CaptureOutput output;
  const std::string target = state.range(1) == 1 ? log : state.range(1) == 2 ? "/dev/null" : "";
  QRScriptHost host(nullptr, nullptr, WithStubs(target), &output);
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) host.RunScript(script, INVALID_OBJECT_ID, {}, 0, 0);
    host.FlushCallLog();
  }
  state.counters["calls"] = benchmark::Counter(static_cast<double>(kCallsPerRun) * kRuns * state.iterations(),
                                               benchmark::Counter::kIsRate);
  std::filesystem::remove(script);
  std::filesystem::remove(log);
}
BENCHMARK(BM_ScriptOf100000Calls)->ArgNames({"local_int", "log"})->Args({0, 0})->Args({0, 1})->Args({0, 2})
    ->Args({1, 0})->Args({1, 1})->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

bool KeepRunning(void*, void*, Timer*) { return true; }

// ProcessTimers while the earliest timer is not due: answered from the cache
// whatever the number of running timers.
void BM_ProcessTimersCached(benchmark::State& state) {
  uint32_t tick = 0;
  TimerManager manager([&tick] { return tick; });
  std::vector<TimerHandle> timers;
  for (int64_t i = 0; i < state.range(0); ++i) {
    timers.push_back(manager.CreateTimer(KeepRunning, nullptr, nullptr));
    timers.back()->SetPeriod(1000 + static_cast<uint32_t>(i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(manager.ProcessTimers());
}
BENCHMARK(BM_ProcessTimersCached)->Arg(1)->Arg(100);

// ProcessTimers after stopping and restarting the cached timer invalidated
// the cache: a full scan of the running list, nothing due.
void BM_ProcessTimersScan(benchmark::State& state) {
  uint32_t tick = 0;
  TimerManager manager([&tick] { return tick; });
  std::vector<TimerHandle> timers;
  for (int64_t i = 0; i < state.range(0); ++i) {
    timers.push_back(manager.CreateTimer(KeepRunning, nullptr, nullptr));
    timers.back()->SetPeriod(1000 + static_cast<uint32_t>(i));
  }
  manager.ProcessTimers();
  for (auto _ : state) {
    timers.front()->Stop();  // the cached timer stops: the cache is invalid
    timers.front()->SetPeriod(1000);
    benchmark::DoNotOptimize(manager.ProcessTimers());
  }
}
BENCHMARK(BM_ProcessTimersScan)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
