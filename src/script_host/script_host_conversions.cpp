// script_host/script_host_conversions.cpp: conversions between the script
// value types.
#include <cstdint>

#include "platform/winrt.h"
#include "script_host/action_helpers.h"

using namespace script_host;

namespace {

// The most negative int: what FloatToInt gives for NaN and out-of-range
// values (the value the processor's conversion produces).
constexpr int32_t kIntegerIndefinite = INT32_MIN;

}  // namespace

QRL_ACTION(FloatToString) {
  float value = stack.PopFloat();
  FloatLayout layout = PopFloatLayout(stack, argc);
  std::string format;
  std::string text;
  if (FormatBounded(format, kFloatFormatBufferSize, "%%%2d.%02df", layout.width, layout.decimals)) {
    FormatFloatWith(text, kFloatFormatBufferSize, format, static_cast<double>(value));
  }
  stack.PushString(text);
}

QRL_ACTION(IntToString) {
  std::string text;
  FormatBounded(text, kConversionBufferSize, "%d", stack.PopInt());
  stack.PushString(text);
}

QRL_ACTION(IntToHexString) {
  std::string text;
  FormatBounded(text, kConversionBufferSize, "0x%08x", static_cast<uint32_t>(stack.PopInt()));
  stack.PushString(text);
}

// The id as popped: lowercase digits, bit 31 unchanged.
QRL_ACTION(ObjectToString) {
  std::string text;
  FormatBounded(text, kConversionBufferSize, "%08x", stack.PopObjectId().value);
  stack.PushString(text);
}

QRL_ACTION(IntToFloat) { stack.PushFloat(static_cast<float>(stack.PopInt())); }

// Truncates toward zero. -2^31 and 2^31 are exact floats, so the range test
// is exact and the conversion below never sees a value it cannot represent.
QRL_ACTION(FloatToInt) {
  float value = stack.PopFloat();
  bool in_range = value >= -2147483648.0f && value < 2147483648.0f;  // false for NaN
  stack.PushInt(in_range ? static_cast<int32_t>(value) : kIntegerIndefinite);
}

// _strtoi64, then the low 32 bits.
QRL_ACTION(StringToInt) {
  std::string text = stack.PopString();
  int64_t value = platform::winrt::strtoi64(text.c_str(), nullptr, 10);
  stack.PushInt(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))));
}

QRL_ACTION(StringToFloat) {
  std::string text = stack.PopString();
  stack.PushFloat(static_cast<float>(platform::winrt::atof(text.c_str())));
}

QRL_ACTION(IntToObject) { PushObjectFromInteger(stack, static_cast<uint32_t>(stack.PopInt())); }

QRL_ACTION(ObjectToInt) { stack.PushInt(static_cast<int32_t>(stack.PopObjectId().value)); }

QRL_ACTION(StringToObject) {
  std::string text = stack.PopString();
  PushObjectFromInteger(stack, platform::winrt::strtoul(text.c_str(), nullptr, 10));
}

QRL_ACTION(GetIsObjectValid) { stack.PushInt(stack.PopObjectId() != INVALID_OBJECT_ID ? 1 : 0); }
