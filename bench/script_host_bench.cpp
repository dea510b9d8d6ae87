// Script host benchmarks: one action call through the host's dispatch, and
// the timer manager's answer from its cache beside a full scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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
