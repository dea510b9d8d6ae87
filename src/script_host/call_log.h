// script_host/call_log.h: where the host's call records go, one line each.
//
// A CallLog writes whole lines to a file (created anew, buffered, written
// out in large blocks and when the log goes) or, for the path "-", to
// standard output (each line at once, so that it keeps its place among the
// program's other output).
//
// Failures report through the results: Open gives null with the reason,
// Write gives false once the file cannot take more; the log is then
// closed and drops every later line. The host reports each failure once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

class CallLog {
 public:
  static constexpr size_t BUFFER_SIZE = 1 << 16;

  // The log at `path`, or null with `error` set when it cannot be created.
  static std::unique_ptr<CallLog> Open(const std::string& path, std::string& error);
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // Appends `line` and a line feed. False when writing failed (now or
  // before).
  bool Write(std::string_view line);
  // Writes out the buffer. False when writing failed.
  bool Flush();
  bool Failed() const { return failed_; }

 private:
  CallLog() = default;

  platform::File file_;  // invalid for standard output
  bool to_stdout_ = false;
  bool failed_ = false;
  std::string buffer_;
};
