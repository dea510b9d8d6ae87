// app/console_text_output.h: the program's one TextOutput.
//
// Each message is formatted into a fixed buffer and written to standard output
// in one write, cut at kConsoleMessageLimit characters. While a log file is
// open (SetLogFile), the message is also appended to it whole, behind one UTC
// stamp "[YYYY-MM-DD hh:mm:ss] ", and the log is flushed at once. When a
// write to standard output fails, that is said once on standard error, the
// run is asked to stop, and later messages reach the log only.
#pragma once

#include <cstdio>

#include "base/text_output.h"

class ConsoleTextOutput final : public TextOutput {
 public:
  static constexpr int kConsoleMessageLimit = 8192;

  using TextOutput::WriteText;
  using TextOutput::WriteTextV;
  [[gnu::format(printf, 3, 0)]] void WriteTextV(uint16_t attributes, const char* format, va_list args) override;

  // The program-wide log stream, null when there is no log. The caller owns
  // the stream: it opens it, and closes it after setting null here.
  static void SetLogFile(std::FILE* log);
  static std::FILE* LogFile();

  // Says on standard error, once, that writing to standard output failed,
  // if it did: the next message does, and the program before it ends (the
  // failed write may have been other output's, such as the call log's).
  static void TellOutputFailure();
};
