// Instructions on ints, floats and objects allocate nothing: this executable
// counts every global operator new and runs loops of such instructions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "vm_test_host.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements pair malloc with free; the compiler's new/delete pairing
// check does not know that they replace the global ones.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// Loops of `iterations` rounds over ints, floats and objects, with a
// subroutine call and BP-relative access in each round.
std::string Loop(int iterations, bool print = false) {
  return "CONSTI 0\nCONSTF 0.0\nCONSTO 0x7F000000\nSAVEBP\n"
         "top:\n"
         "  CPTOPBP -12, 4\n  CONSTI " + std::to_string(iterations) + "\n  LTII\n  JZ done\n"
         "  CPTOPBP -8, 4\n  CONSTF 1.5\n  ADDFF\n  CPDOWNBP -8, 4\n  MOVSP -4\n"
         "  CPTOPBP -4, 4\n  CPTOPBP -4, 4\n  EQUALOO\n  NOTI\n  JNZ done\n"
         "  CONSTI 3\n  CONSTI 4\n  MULII\n  CONSTI 5\n  MODII\n  NEGI\n  MOVSP -4\n"
         "  JSR sub\n"
         "  INCIBPI -12\n  JMP top\n"
         "sub:\n  CPTOPSP -4, 4\n  CPDOWNSP -8, 4\n  MOVSP -4\n  RETN\n"
         "done:\n" +
         std::string(print ? "  CPTOPBP -12, 4\n  ACTION 1, 1\n  CPTOPBP -8, 4\n  ACTION 2, 1\n" : "") +
         "  RESTOREBP\n  MOVSP -12\n";
}

long AllocationsOfRun(vm_test::Machine& m, const std::shared_ptr<QRScriptReader>& program) {
  const long before = g_allocations.load();
  const int32_t result = m.vm.ExecuteScript(program, ObjectId{1}, INVALID_OBJECT_ID, {}, 7, 0);
  const long after = g_allocations.load();
  EXPECT_EQ(result, 7);
  return after - before;
}

TEST(Allocation, IntFloatAndObjectInstructionsAllocateNothing) {
  vm_test::Machine m;
  auto short_loop = vm_test::Program(Loop(10));
  auto long_loop = vm_test::Program(Loop(3000));
  // The first run may grow the stack; the loop length changes nothing.
  const long first_short = AllocationsOfRun(m, short_loop);
  EXPECT_LE(first_short, 4);
  EXPECT_EQ(AllocationsOfRun(m, long_loop), 0);
  EXPECT_EQ(AllocationsOfRun(m, short_loop), 0);
  EXPECT_EQ(m.output.text, "");

  // The loop does run its rounds.
  vm_test::Machine check;
  check.Run(vm_test::Program(Loop(3000, true)));
  EXPECT_EQ(check.host.transcript, "i:3000 f:4500 ");
}

TEST(Allocation, TheCounterSeesStringInstructions) {
  vm_test::Machine m;
  auto program = vm_test::Program("CONSTS \"a string longer than the small-string buffer\"\nMOVSP -4");
  AllocationsOfRun(m, program);
  EXPECT_GT(AllocationsOfRun(m, program), 0);
}

}  // namespace
