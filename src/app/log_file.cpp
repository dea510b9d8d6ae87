#include "app/log_file.h"

#include <cstdio>

#include "app/console_text_output.h"
#include "platform/paths.h"

bool OpenLogFile(const std::string& path) {
  CloseLogFile();
  // Linux has no text mode: "a" is the append text mode.
  std::FILE* log = std::fopen(platform::ResolvePath(path).c_str(), "a");
  ConsoleTextOutput::SetLogFile(log);
  return log != nullptr;
}

void CloseLogFile() {
  std::FILE* log = ConsoleTextOutput::LogFile();
  if (log == nullptr) return;
  ConsoleTextOutput::SetLogFile(nullptr);
  std::fclose(log);
}
