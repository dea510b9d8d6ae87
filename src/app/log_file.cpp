#include "app/log_file.h"

#include <cstdio>

#include "app/console_text_output.h"
#include "platform/file.h"

bool OpenLogFile(const std::string& path) {
  CloseLogFile();
  // Linux has no text mode: the append text mode is a plain append. The
  // log may be a FIFO, a terminal or /dev/stdout as well as a file.
  std::FILE* log = platform::OpenStream(path, platform::StreamMode::kAppend);
  ConsoleTextOutput::SetLogFile(log);
  return log != nullptr;
}

void CloseLogFile() {
  std::FILE* log = ConsoleTextOutput::LogFile();
  if (log == nullptr) return;
  ConsoleTextOutput::SetLogFile(nullptr);
  std::fclose(log);
}
