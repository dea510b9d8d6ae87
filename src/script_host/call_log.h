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

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

// The text of one call record while it is built. Its appends are short and
// inlined (a std::string's append is a call each time, and a record is
// some twenty of them).
class RecordText {
 public:
  void clear() { size_ = 0; }
  void push_back(char c) {
    Room(1);
    data_[size_++] = c;
  }
  void append(const char* text, size_t length) {
    Room(length);
    std::memcpy(data_.get() + size_, text, length);
    size_ += length;
  }
  RecordText& operator+=(char c) {
    push_back(c);
    return *this;
  }
  RecordText& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  // A string literal (its length known here).
  template <size_t N>
  RecordText& operator+=(const char (&literal)[N]) {
    append(literal, N - 1);
    return *this;
  }
  template <typename Integer>
  void Number(Integer value) {
    Room(24);
    const auto result = std::to_chars(data_.get() + size_, data_.get() + size_ + 24, value);
    size_ = static_cast<size_t>(result.ptr - data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  void Room(size_t more) {
    if (size_ + more > capacity_) [[unlikely]] Grow(more);
  }
  void Grow(size_t more);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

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
