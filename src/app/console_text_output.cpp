#include "app/console_text_output.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"

namespace {
std::FILE* g_log_file = nullptr;
}  // namespace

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
    const bool failed_before = platform::StandardOutputFailed();
    if (!platform::WriteStandardOutput(buffer, shown) && !failed_before && platform::StandardOutputFailed()) {
      // The first failed write (it has asked the run to stop) is told once.
      char notice[256];
      const int notice_length = std::snprintf(notice, sizeof notice,
                                              "QRLScriptConsole: writing to standard output failed (%s); "
                                              "stopping the run.\n",
                                              platform::StandardOutputError());
      if (notice_length > 0) {
        platform::WriteStandardError(notice, std::min(static_cast<size_t>(notice_length), sizeof notice - 1));
      }
    }
  }

  if (g_log_file != nullptr) {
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
