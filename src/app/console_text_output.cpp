#include "app/console_text_output.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"

namespace {
std::FILE* g_log_file = nullptr;
bool g_output_failure_told = false;
}  // namespace

void ConsoleTextOutput::TellOutputFailure() {
  // While standard output still works the flag stays clear, so a later failure is still told.
  if (g_output_failure_told || !platform::StandardOutputFailed()) return;
  g_output_failure_told = true;
  char notice[256];
  const int length = std::snprintf(notice, sizeof notice,
                                   "QRLScriptConsole: writing to standard output failed (%s); stopping the run.\n",
                                   platform::StandardOutputError());
  // snprintf returns the untruncated length: a 300-character notice gives 300, capped here to the
  // 255 characters the buffer holds.
  if (length > 0) platform::WriteStandardError(notice, std::min(static_cast<size_t>(length), sizeof notice - 1));
}

void ConsoleTextOutput::SetLogFile(std::FILE* log) { g_log_file = log; }
std::FILE* ConsoleTextOutput::LogFile() { return g_log_file; }

void ConsoleTextOutput::WriteTextV(uint16_t /*attributes: no colour on Linux*/, const char* format,
                                   va_list args) {
  // The same arguments are formatted twice, so the first use gets a copy.
  va_list log_args;
  va_copy(log_args, args);

  char buffer[kConsoleMessageLimit + 1];
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (length > 0) {
    size_t shown = length < kConsoleMessageLimit ? static_cast<size_t>(length) : kConsoleMessageLimit;
    // A failed write (it has asked the run to stop) is told once.
    if (!platform::WriteStandardOutput(buffer, shown)) TellOutputFailure();
  }

  // A log that is a FIFO or a terminal nobody reads cannot hold a run that
  // is stopping.
  if (g_log_file != nullptr && platform::StreamTakesBytesWhileStopping(g_log_file)) {
    platform::CalendarTime utc;
    if (platform::CurrentUtcTime(utc)) {
      std::fprintf(g_log_file, "[%04d-%02d-%02d %02d:%02d:%02d] ", utc.year, utc.month, utc.day, utc.hour,
                   utc.minute, utc.second);
    }
    std::vfprintf(g_log_file, format, log_args);
    std::fflush(g_log_file);
  }
  va_end(log_args);
}
