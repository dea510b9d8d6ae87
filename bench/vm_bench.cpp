// Speed of the script VM: loops of int, float, string and call instructions,
// each reported as time per executed NCS instruction, and the whole cost of
// a small script from load to reset.
//
// The same loops run with coverage counting (QRScriptVM::SetCoverage), whose
// cost is the ratio of the two times per instruction (at most 1.5 is the
// goal); a VM without coverage runs the loop built without the counting.
//
// Every loop is one top-level ExecuteScript of about 95,000 instructions
// (the budget is 100,000). A host action at the end of each loop records the
// VM's instruction count, which the benchmark checks against the count the
// program was built for before it measures.
//
//   bench_vm_bench [benchmark flags]      the benchmarks
//   bench_vm_bench --run <loop> <runs>    runs a loop script <runs> times and
//                                         prints the instructions and the loop
//                                         iterations of one run (for
//                                         bench/vm_vs_lua.sh under callgrind);
//                                         <loop> is int, float, string or call
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text_output.h"
#include "ncs_asm/assembler.h"
#include "script_vm/coverage.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"

namespace {

using namespace ncs_asm;
using enum script_vm::Opcode;
using enum script_vm::TypeCode;

constexpr uint16_t kReportAction = 0;  // the bench host's only action

class NullOutput : public TextOutput {
 public:
  void WriteTextV(uint16_t, const char*, va_list) override {}
};

// Action 0 (no arguments, no result) records the instruction count so far.
class BenchHost : public ScriptHostInterface {
 public:
  void OnExecuteAction(QRScriptVM& vm, QRScriptStack&, uint32_t action, uint32_t) override {
    if (action == kReportAction) reported = vm.GetInstructionCount();
  }
  std::shared_ptr<EngineStructure> CreateEngineStructure(uint8_t) override { return nullptr; }
  uint32_t reported = 0;
};

const auto kNothing = [](Assembler&) {};

struct LoopProgram {
  std::vector<uint8_t> code;
  uint32_t instructions;  // executed by one run
  int32_t iterations;     // of the loop in one run
};

// JSR main; RETN; main: <setup> loop: <body> <i++ ; i < n ; JNZ loop>
// ACTION report; MOVSP -<locals>; RETN; <tail>. The counter is the top
// entry at the loop's head; `body` leaves the stack as it found it; `tail`
// holds subroutines.
template <typename Setup, typename Body, typename Tail>
LoopProgram MakeLoop(int32_t iterations, int32_t body_instructions, int32_t setup_instructions, int32_t locals,
                     Setup setup, Body body, Tail tail) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  setup(a);
  a.Const(0);  // the counter, on top
  Label loop = a.Here("loop");
  body(a);
  a.Op(INCISP, kInt, {-4}).CpTopSp(-4, 4).Const(iterations).Op(LT, kIntInt).Jnz(loop);
  a.Action(kReportAction, 0).MovSp(-4 * (locals + 1)).Retn();
  tail(a);
  // JSR, setup, CONSTI, the loop, ACTION, MOVSP, RETN, RETN.
  const uint32_t count = 1 + setup_instructions + 1 + iterations * (body_instructions + 5) + 4;
  return {a.Code(), static_cast<uint32_t>(count), iterations};
}

LoopProgram IntLoop() {
  return MakeLoop(19000, 0, 0, 0, kNothing, kNothing, kNothing);
}

// f += 1.5 on a float below the counter.
LoopProgram FloatLoop() {
  return MakeLoop(
      9500, 5, 1, 1, [](Assembler& a) { a.Const(0.0f); },
      [](Assembler& a) { a.CpTopSp(-8, 4).Const(1.5f).Op(ADD, kFloatFloat).CpDownSp(-12, 4).MovSp(-4); }, kNothing);
}

// Two short texts joined and dropped.
LoopProgram StringLoop() {
  return MakeLoop(10500, 4, 0, 0, kNothing,
                  [](Assembler& a) { a.Const("Hello, ").Const("world").Op(ADD, kStringString).MovSp(-4); }, kNothing);
}

// A call of a subroutine that returns at once.
LoopProgram CallLoop() {
  Label sub;
  return MakeLoop(
      13500, 2, 0, 0, kNothing,
      [&sub](Assembler& a) {
        sub = a.NewLabel("sub");
        a.Jsr(sub);
      },
      [&sub](Assembler& a) { a.Bind(sub).Retn(); });
}

struct Runner {
  explicit Runner(const LoopProgram& loop)
      : expected(loop.instructions), program(QRScriptReader::FromCode(loop.code)), vm(&host, &output) {}

  // One top-level run; raises when the run did not do what was built.
  void RunChecked() {
    Run();
    if (host.reported + 3 != expected)
      throw std::runtime_error("ran " + std::to_string(host.reported + 3) + " instructions, built for " +
                               std::to_string(expected));
  }
  int32_t Run() { return vm.ExecuteScript(program, ObjectId{0}, INVALID_OBJECT_ID, parameters, 0, 0); }

  uint32_t expected;
  std::shared_ptr<QRScriptReader> program;
  NullOutput output;
  BenchHost host;
  QRScriptVM vm;
  std::vector<std::string> parameters;
};

void RunLoop(benchmark::State& state, LoopProgram (*make)(), bool counting = false) {
  Runner runner(make());
  ScriptCoverage coverage;
  if (counting) runner.vm.SetCoverage(&coverage);
  try {
    runner.RunChecked();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(runner.Run());
  // Seconds per instruction; printed with the prefix n for nanoseconds.
  state.counters["time_per_instruction"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * runner.expected,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["instructions"] = runner.expected;
}

void BM_IntLoop(benchmark::State& state) { RunLoop(state, IntLoop); }
void BM_FloatLoop(benchmark::State& state) { RunLoop(state, FloatLoop); }
void BM_StringConcatLoop(benchmark::State& state) { RunLoop(state, StringLoop); }
void BM_CallLoop(benchmark::State& state) { RunLoop(state, CallLoop); }
BENCHMARK(BM_IntLoop);
BENCHMARK(BM_FloatLoop);
BENCHMARK(BM_StringConcatLoop);
BENCHMARK(BM_CallLoop);

void BM_IntLoopCounted(benchmark::State& state) { RunLoop(state, IntLoop, true); }
void BM_FloatLoopCounted(benchmark::State& state) { RunLoop(state, FloatLoop, true); }
void BM_StringConcatLoopCounted(benchmark::State& state) { RunLoop(state, StringLoop, true); }
void BM_CallLoopCounted(benchmark::State& state) { RunLoop(state, CallLoop, true); }
BENCHMARK(BM_IntLoopCounted);
BENCHMARK(BM_FloatLoopCounted);
BENCHMARK(BM_StringConcatLoopCounted);
BENCHMARK(BM_CallLoopCounted);

// int main(int n) returns n + 1 in ten instructions, the way the compiler
// lays it out: the leading RSADDI is patched by the fixup analysis.
std::vector<uint8_t> TenInstructionScript() {
  Assembler a;
  Label main = a.NewLabel("main");
  a.RsAdd(kInt).Jsr(main).Retn();
  a.Bind(main).CpTopSp(-4, 4).Const(1).Op(ADD, kIntInt).CpDownSp(-12, 4).MovSp(-4).MovSp(-4).Retn();
  return a.Build();
}

// Load from a file image in memory, fixup analysis, run, reset: what the
// host pays for a script that is not cached.
void BM_LoadAndRunSmallScript(benchmark::State& state) {
  const std::vector<uint8_t> image = TenInstructionScript();
  NullOutput output;
  BenchHost host;
  QRScriptVM vm(&host, &output);
  const std::vector<std::string> parameters = {"5"};
  for (auto _ : state) {
    std::shared_ptr<QRScriptReader> program = QRScriptReader::FromFileImage(image, "bench");
    const int32_t result = vm.ExecuteScript(program, ObjectId{0}, INVALID_OBJECT_ID, parameters, 0, 0);
    if (result != 6) {
      state.SkipWithError("the script did not return 6");
      break;
    }
  }
}
BENCHMARK(BM_LoadAndRunSmallScript);

// The same with the program read from a file, as the host loads it.
void BM_LoadFromFileAndRunSmallScript(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "qrl_vm_bench_small.ncs").string();
  WriteBytes(path, TenInstructionScript());
  NullOutput output;
  BenchHost host;
  QRScriptVM vm(&host, &output);
  const std::vector<std::string> parameters = {"5"};
  for (auto _ : state) {
    auto program = std::make_shared<QRScriptReader>(path);
    const int32_t result = vm.ExecuteScript(program, ObjectId{0}, INVALID_OBJECT_ID, parameters, 0, 0);
    if (result != 6) {
      state.SkipWithError("the script did not return 6");
      break;
    }
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadFromFileAndRunSmallScript);

int RunForProfile(const char* name, int runs) {
  LoopProgram (*make)() = nullptr;
  if (std::strcmp(name, "int") == 0) make = IntLoop;
  if (std::strcmp(name, "float") == 0) make = FloatLoop;
  if (std::strcmp(name, "string") == 0) make = StringLoop;
  if (std::strcmp(name, "call") == 0) make = CallLoop;
  if (make == nullptr || runs < 0) {
    std::fprintf(stderr, "usage: bench_vm_bench --run int|float|string|call <runs>\n");
    return 2;
  }
  const LoopProgram loop = make();
  Runner runner(loop);
  for (int i = 0; i < runs; ++i) runner.RunChecked();
  std::printf("%u %d\n", loop.instructions, loop.iterations);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--run") == 0) {
    try {
      return RunForProfile(argv[2], std::atoi(argv[3]));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench_vm_bench: %s\n", error.what());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
