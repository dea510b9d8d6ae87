// Fuzz target: a compiled script (the input is the whole NCS file) run by the
// real script host with simulated actions and a call log, as -stubs
// -calllog run it: every action number with every argument count over
// whatever the stack holds, the stubs' checks and pops, engine structures of
// every type and their comparison, the call records, and the deferred
// commands afterwards on a stepped clock (a bounded number of rounds). Byte
// 7 of the header (the "0" of "NCS V1.0", which the loader does not check)
// picks the debug level: '2' for the stub lines, anything else 1.
//
// The host never lets an exception out; the checks are that the run ends
// with the VM at rest.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/text_output.h"
#include "fuzz_input_file.h"
#include "resources/resource_manager.h"
#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "script_vm/script_vm.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class DiscardingOutput final : public TextOutput {
 public:
  void WriteTextV(uint16_t, const char* format, va_list args) override {
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DiscardingOutput output;
  static qrl_fuzz::FuzzInputFile input("script_host_stubs", ".ncs");
  // As in the program: a resource manager without a module (the talk-table
  // and 2DA actions ask it and find nothing).
  static ResourceManager resources(&output);
  const std::string& path = input.Write(data, size);

  uint32_t now = 0;
  TimerManager timers([&now] { return now; });
  ScriptHostSettings settings(size > 7 && data[7] == '2' ? 2 : 1);
  settings.Stubs = true;
  settings.CallLogPath = "/dev/null";
  QRScriptHost host(&resources, &timers, settings, &output);
  host.SetScriptClock([&now] { return now; });

  host.RunScript(path, INVALID_OBJECT_ID, {}, 0, 0);
  Check(host.VM().GetRecursionLevel() == 0);
  Check(!host.VM().IsAborted());
  // The deferred commands, a few rounds of them (a command may queue
  // another, for ever).
  for (int round = 0; round < 16; ++round) {
    host.StartDeferredCommands();
    const uint32_t wait = timers.ProcessTimers();
    if (wait == TIMER_NO_WAIT && host.NewCommandCount() == 0) break;
    if (wait != TIMER_NO_WAIT) now += wait;
    Check(host.VM().GetRecursionLevel() == 0);
  }
  host.FlushCallLog();
  return 0;
}
