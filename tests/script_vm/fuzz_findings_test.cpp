// Inputs saved from the ncs_vm fuzz target (tests/fuzz/findings/ncs_vm-*),
// each run here on the test host as an ordinary test of the fault it showed.
// A test whose fix has not landed is DISABLED_ (its finding is listed in
// tests/fuzz/findings/OPEN); enable both when the fix lands.
//
// This executable replaces the global operator new so that a test can see
// the largest block a run asked for, and can refuse (std::bad_alloc) any
// block above a cap, as a 32-bit process would, instead of letting the run
// take the machine's memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "script_vm/script_reader.h"
#include "script_vm/script_vm.h"
#include "vm_test_host.h"

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest_request{0};
// While watching, requests above this are refused.
constexpr size_t kRefusedAbove = size_t{1} << 31;

}  // namespace

// The replacements pair malloc with free; the compiler's new/delete pairing
// check does not know that they replace the global ones.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (g_watching) {
    size_t largest = g_largest_request;
    while (size > largest && !g_largest_request.compare_exchange_weak(largest, size)) {
    }
    if (size > kRefusedAbove) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

std::shared_ptr<QRScriptReader> Finding(const std::string& name) {
  auto program = std::make_shared<QRScriptReader>(std::string(QRL_SOURCE_DIR) + "/tests/fuzz/findings/" + name);
  program->SetName(name);
  return program;
}

// Watches the allocations of one scope.
class WatchAllocations {
 public:
  WatchAllocations() {
    g_largest_request = 0;
    g_watching = true;
  }
  ~WatchAllocations() { g_watching = false; }
  WatchAllocations(const WatchAllocations&) = delete;
  WatchAllocations& operator=(const WatchAllocations&) = delete;
  size_t Largest() const { return g_largest_request; }
};

// ncs_vm-string-doubling: CONSTS "x", then CPTOPSP -4, 4 / ADDSS / JMP back,
// for ever. Each round doubles the one text on the stack, so well inside the
// instruction budget the run asks for 1 GiB, 2 GiB, 4 GiB... until the
// machine runs out (the fuzz target stops at its 2048 MB limit, out of
// memory in the string concatenation of QRScriptVM::Arithmetic). A single
// text is bounded to 2^31 - 1 bytes and the texts a run holds to 2 GiB: the
// run must raise its standard exception before it asks for a text above
// that (2^31 bytes with the terminator), which ends the script with the
// usual log line and the result 0. Without the bound the run here asks for
// 2^31 + 1 bytes, which this executable refuses, and the test fails on the
// size (peak use about 2 GiB either way).
TEST(FuzzFindings, DISABLED_StringDoublingEndsWithinTheTextBudget) {
  auto program = Finding("ncs_vm-string-doubling");
  vm_test::Machine machine;
  size_t largest = 0;
  int32_t result = -1;
  {
    WatchAllocations watch;
    result = machine.Run(program);
    largest = watch.Largest();
  }
  EXPECT_EQ(result, 0);
  EXPECT_LE(largest, size_t{1} << 31);
  EXPECT_EQ(machine.output.text.rfind("QRScriptVM::ExecuteScriptInternal( ncs_vm-string-doubling ): Exception '", 0), 0u)
      << machine.output.text;
  EXPECT_FALSE(machine.vm.IsAborted());
}

}  // namespace
