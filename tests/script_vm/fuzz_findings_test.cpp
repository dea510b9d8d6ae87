// Inputs saved from the ncs_vm fuzz target (tests/fuzz/findings/ncs_vm-*),
// each run here on the test host as an ordinary test of the fault it showed.
// A test whose fix has not landed is DISABLED_ (its finding is listed in
// tests/fuzz/findings/NOT_REPLAYED); enable both when the fix lands.
//
// This executable replaces the global operator new so that a test can see
// the largest block and the most memory in use while a run goes on, and can
// refuse (std::bad_alloc) a block, or memory in use, above a cap, as a 32-bit
// process would run out, instead of letting the run take the machine's
// memory.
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

constexpr size_t kGiB = size_t{1} << 30;
constexpr size_t kMiB = size_t{1} << 20;
// While watching, a block above kBlockCap, or memory in use above
// g_in_use_cap, is refused.
constexpr size_t kBlockCap = 2 * kGiB;

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_in_use_cap{0};
std::atomic<size_t> g_in_use{0};
std::atomic<size_t> g_peak_in_use{0};
std::atomic<size_t> g_largest_block{0};

void RaiseTo(std::atomic<size_t>& value, size_t candidate) {
  size_t current = value;
  while (candidate > current && !value.compare_exchange_weak(current, candidate)) {
  }
}

// Each block carries its size in front of it.
struct alignas(std::max_align_t) BlockHeader {
  size_t size;
};

}  // namespace

// The replacements pair malloc with free; the compiler's new/delete pairing
// check does not know that they replace the global ones.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (g_watching) {
    RaiseTo(g_largest_block, size);
    if (size > kBlockCap || g_in_use + size > g_in_use_cap) throw std::bad_alloc();
  }
  void* raw = std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) throw std::bad_alloc();
  static_cast<BlockHeader*>(raw)->size = size;
  RaiseTo(g_peak_in_use, g_in_use += size);
  return static_cast<char*>(raw) + sizeof(BlockHeader);
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* header = reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - sizeof(BlockHeader));
  g_in_use -= header->size;
  std::free(header);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

std::shared_ptr<QRScriptReader> Finding(const std::string& name) {
  auto program = std::make_shared<QRScriptReader>(std::string(QRL_SOURCE_DIR) + "/tests/fuzz/findings/" + name);
  program->SetName(name);
  return program;
}

// What one run asked of the allocator.
struct RunMemory {
  int32_t result = -1;
  size_t largest_block = 0;
  size_t peak_growth = 0;  // the most memory in use beyond what was in use before
};

RunMemory RunWatched(vm_test::Machine& machine, const std::shared_ptr<QRScriptReader>& program, size_t in_use_cap) {
  RunMemory memory;
  size_t before = g_in_use;
  g_largest_block = 0;
  g_peak_in_use = before;
  g_in_use_cap = before + in_use_cap;
  g_watching = true;
  memory.result = machine.Run(program);
  g_watching = false;
  memory.largest_block = g_largest_block;
  memory.peak_growth = g_peak_in_use - before;
  return memory;
}

// Texts of one run are bounded to 2^31 - 1 bytes each and to 2 GiB in all;
// past either the run raises a standard exception, which ends the script
// with the usual log line and the result 0.
void ExpectEndedByAnException(const vm_test::Machine& machine, const RunMemory& memory, const std::string& name) {
  EXPECT_EQ(memory.result, 0);
  EXPECT_EQ(machine.output.text.rfind("QRScriptVM::ExecuteScriptInternal( " + name + " ): Exception '", 0), 0u)
      << machine.output.text;
  EXPECT_FALSE(machine.vm.IsAborted());
}

// ncs_vm-string-doubling: CONSTS "x", then CPTOPSP -4, 4 / ADDSS / JMP back,
// for ever. Each round doubles the one text on the stack, so well inside the
// instruction budget the run asks for 1 GiB, 2 GiB, 4 GiB... until the
// machine ran out (the fuzz target stopped at its 2048 MB limit, out of
// memory in the string concatenation of QRScriptVM::Arithmetic). Bounded,
// the run never asks for a text of 2^31 bytes (a block of 2^31 + 1); here
// that request would be refused and the test fail on its size. The cap on memory
// in use lets the 1 GiB round through: CPTOPSP holds two copies of the text
// for a moment, the concatenation both operands and the result. (Under a
// plain memory limit the run ends the same way, with the log line of
// std::bad_alloc: only the sizes show the fault.)
TEST(FuzzFindings, StringDoublingEndsWithinTheTextBudget) {
  vm_test::Machine machine;
  RunMemory memory = RunWatched(machine, Finding("ncs_vm-string-doubling"), 9 * kGiB / 2);
  ExpectEndedByAnException(machine, memory, "ncs_vm-string-doubling");
  EXPECT_LE(memory.largest_block, size_t{1} << 31);
}

// ncs_vm-copied-texts: CONSTS of 4000 bytes, CPTOPSP doubling it to 16384
// entries, then CPTOPSP -65532, 65532 / JMP back: every round adds 16383
// copies (64 MB), no text is longer than 4000 bytes, and the stack's entry
// limit (0x100000) is far behind the memory (4 GB of texts). The fuzz target
// ran out of memory in QRScriptStack::AppendText (script_stack.cpp, from
// CopyTopSP / AppendCopies). Bounded, the run holds at most 2 GiB of texts
// (the slack covers the stack's arrays and the 4000-byte copies in flight);
// unbounded, memory in use reaches the 2.5 GiB cap and the test fails on it.
TEST(FuzzFindings, CopiedTextsStayWithinTheTextBudget) {
  vm_test::Machine machine;
  RunMemory memory = RunWatched(machine, Finding("ncs_vm-copied-texts"), 5 * kGiB / 2);
  ExpectEndedByAnException(machine, memory, "ncs_vm-copied-texts");
  EXPECT_LE(memory.peak_growth, 2 * kGiB + 64 * kMiB);
}

// ncs_vm-copy-churn: CONSTS "x" copied to 16384 entries, then CPTOPSP
// -65532, 65532 / MOVSP -65532 / JMP back: 16383 texts copied and dropped
// each round, so memory stays flat and the round count stays inside the
// instruction budget, but the run took 13 s of one core. The copy budget
// (texts and engine references copied by block copies in one top-level
// execution) ends it after a few hundred rounds instead of tens of thousands,
// with its own message. A second top-level execution has a budget of its own.
TEST(FuzzFindings, CopyChurnEndsWithTheCopyBudget) {
  for (int execution = 0; execution < 2; ++execution) {
    SCOPED_TRACE(execution);
    vm_test::Machine machine;
    EXPECT_EQ(machine.Run(Finding("ncs_vm-copy-churn")), 0);
    EXPECT_EQ(machine.output.text,
              "QRScriptVM::ExecuteScriptInternal( ncs_vm-copy-churn ): Exception 'out of stack copy budget' "
              "executing script.\n");
  }
}

// ncs_vm-empty-situation-copy (the seed corpus/ncs_vm/delay.ncs): STORE_STATE
// with a globals size of 0, a JMP over the stored block, then CONSTF 1.0 /
// ACTION 7 (DelayCommand), 2 arguments. Saving the situation appends 0
// global entries to the situation's new, empty stack: AppendCopies
// (script_stack.cpp:706) called memmove with the destination's cell array,
// which was still null, for 0 bytes. Undefined behaviour: the sanitizer
// build stopped there ("null pointer passed as argument 1, which is declared
// to never be null"); a plain build ran on. Every STORE_STATE of a script
// without globals took this path. The saved situation is just the
// saved BP.
TEST(FuzzFindings, StoreStateWithoutGlobalsCopiesNothing) {
  vm_test::Machine machine;
  uint32_t saved_entries = 0;
  bool saved_program = false;
  machine.host.on_action = [&](QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t) {
    if (action != 7) return;
    stack.PopFloat();
    saved_program = vm.GetSavedSituation().program != nullptr;
    saved_entries = vm.GetSavedSituation().stack.GetEntryCount();
  };
  machine.Run(Finding("ncs_vm-empty-situation-copy"));
  EXPECT_TRUE(saved_program);
  EXPECT_EQ(saved_entries, 1u);
  EXPECT_EQ(machine.output.text, "");
}

}  // namespace
