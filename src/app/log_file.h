// app/log_file.h: the program-wide log file that ConsoleTextOutput copies
// every message to.
//
// The main flow opens it once the settings are built and closes it on its
// way out; the run sequence closes it earlier, before the managers go, so
// that their shutdown messages reach the console only.
#pragma once

#include <string>

// Opens `path` for appending and makes it the log. A path that cannot be
// opened (a missing folder, no permission) leaves the program without a log
// and is not reported; returns false then. A log already open is closed
// first.
bool OpenLogFile(const std::string& path);

// Closes the log if one is open; later messages reach the console only.
void CloseLogFile();

// Closes the log when it leaves its scope, whatever way that happens.
class LogFileCloser {
 public:
  LogFileCloser() = default;
  ~LogFileCloser() { CloseLogFile(); }
  LogFileCloser(const LogFileCloser&) = delete;
  LogFileCloser& operator=(const LogFileCloser&) = delete;
};
