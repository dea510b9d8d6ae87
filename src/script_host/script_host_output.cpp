// script_host/script_host_output.cpp: the actions that print.
#include "base/text_output.h"
#include "platform/winrt.h"
#include "script_host/action_helpers.h"

using namespace script_host;

QRL_ACTION(PrintString) {
  std::string text = stack.PopString();
  output_->WriteText("PrintString: %s\n", text.c_str());
}

// The width and decimals go into the format with "%2d" and "%02d", so width 5
// and decimals 2 give "% 5.02f": the blank is the formatter's blank-sign flag.
QRL_ACTION(PrintFloat) {
  float value = stack.PopFloat();
  FloatLayout layout = PopFloatLayout(stack, argc);
  std::string format;
  if (!FormatBounded(format, kFloatFormatBufferSize, "PrintFloat: %%%2d.%02df\n", layout.width,
                     layout.decimals)) {
    return;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  output_->WriteText(format.c_str(), static_cast<double>(value));
#pragma GCC diagnostic pop
}

QRL_ACTION(PrintInteger) { output_->WriteText("PrintInteger: %d\n", stack.PopInt()); }

QRL_ACTION(PrintObject) {
  output_->WriteText("PrintObject: Object %08X\n", PopObjectAsEngineId(stack).value);
}

QRL_ACTION(PrintVector) {
  ScriptVector v = stack.PopVector();
  int32_t prefix = PopOptionalInt(stack, argc, 2, 0);
  // "%g" as the Windows runtime writes it (three exponent digits).
  output_->WriteText("%s[%s, %s, %s]\n", prefix != 0 ? "PRINTVECTOR: " : "",
                     platform::winrt::format_g(v.x).c_str(), platform::winrt::format_g(v.y).c_str(),
                     platform::winrt::format_g(v.z).c_str());
}

// The time stamp is the log file's own.
QRL_ACTION(WriteTimestampedLogEntry) {
  std::string text = stack.PopString();
  output_->WriteText("[Script]: %s\n", text.c_str());
}

// Only reported: the script goes on and the program is not ended.
QRL_ACTION(EndGame) {
  std::string text = stack.PopString();
  output_->WriteText("Script requests server shutdown via EndGame (%s).\n", text.c_str());
}
