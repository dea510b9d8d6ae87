// script_host/action_helpers.h: what the action handler files share (not for
// use outside the host).
//
// QRL_ACTION(name) opens the definition of QRScriptHost::Action<name> with the
// handler signature; every parameter may go unused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/object_id.h"
#include "script_host/script_host.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"

#define QRL_ACTION(name)                                                                       \
  void QRScriptHost::Action##name([[maybe_unused]] QRScriptVM& vm,                              \
                                  [[maybe_unused]] QRScriptStack& stack,                        \
                                  [[maybe_unused]] uint32_t index, [[maybe_unused]] uint32_t argc)

namespace script_host {

// PopObjectId, then bit 31 set on every id but INVALID_OBJECT_ID.
inline ObjectId PopObjectAsEngineId(QRScriptStack& stack) {
  return EngineObjectId(stack.PopObjectId());
}

// PushObjectId of the value with bit 31 cleared.
inline void PushObjectFromInteger(QRScriptStack& stack, uint32_t value) {
  stack.PushObjectId(PlainObjectId(ObjectId{value}));
}

// An optional argument at `position` (counting from 1): popped only when the
// call supplied at least that many arguments, else `fallback`.
inline int32_t PopOptionalInt(QRScriptStack& stack, uint32_t argc, uint32_t position, int32_t fallback) {
  return argc >= position ? stack.PopInt() : fallback;
}
inline float PopOptionalFloat(QRScriptStack& stack, uint32_t argc, uint32_t position, float fallback) {
  return argc >= position ? stack.PopFloat() : fallback;
}

// Bounded formatting: formats into a buffer of `buffer_size` characters,
// terminator included, so at most buffer_size - 1 characters are kept and a
// longer text is cut. False (and `text` empty) when the formatter fails.
[[gnu::format(printf, 3, 4)]] bool FormatBounded(std::string& text, size_t buffer_size, const char* format,
                                                 ...);

// PrintFloat and FloatToString: the optional width (argument 2, default 18,
// clamped to 0..18) and decimals (argument 3, default 9, clamped to 0..9).
struct FloatLayout {
  int32_t width;
  int32_t decimals;
};
FloatLayout PopFloatLayout(QRScriptStack& stack, uint32_t argc);

// Formats `value` with a format built at run time by PrintFloat or
// FloatToString, bounded like FormatBounded.
bool FormatFloatWith(std::string& text, size_t buffer_size, const std::string& format, double value);

// The buffer of the float formats and of FloatToString's text.
inline constexpr size_t kFloatFormatBufferSize = 64;
// The buffer of IntToString, IntToHexString and ObjectToString.
inline constexpr size_t kConversionBufferSize = 32;

}  // namespace script_host
