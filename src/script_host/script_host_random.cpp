// script_host/script_host_random.cpp: Random and the dice, over the Windows
// runtime's rand() sequence.
#include <cstdint>

#include "script_host/action_helpers.h"

using namespace script_host;

// Two consecutive 15-bit numbers make a 30-bit one; the signed remainder
// keeps the result in 0..|max|-1. Max 0 consumes no random numbers.
QRL_ACTION(Random) {
  int32_t max = stack.PopInt();
  if (max == 0) {
    stack.PushInt(0);
    return;
  }
  int32_t high = random_.Next();
  int32_t low = random_.Next();
  int32_t value = (high << 15) | low;  // below 2^30: never the most negative int
  stack.PushInt(value % max);
}

namespace {

// A dice count below 1 or above 100 rolls one die.
uint32_t DiceCount(QRScriptStack& stack, uint32_t argc) {
  int32_t count = PopOptionalInt(stack, argc, 1, 1);
  return (count < 1 || count > 100) ? 1u : static_cast<uint32_t>(count);
}

}  // namespace

#define QRL_DICE_ACTION(sides)                                                             \
  QRL_ACTION(d##sides) {                                                                   \
    stack.PushInt(static_cast<int32_t>(RollDice(DiceCount(stack, argc), sides)));           \
  }
QRL_DICE_ACTION(2)
QRL_DICE_ACTION(3)
QRL_DICE_ACTION(4)
QRL_DICE_ACTION(6)
QRL_DICE_ACTION(8)
QRL_DICE_ACTION(10)
QRL_DICE_ACTION(12)
QRL_DICE_ACTION(20)
QRL_DICE_ACTION(100)
#undef QRL_DICE_ACTION
