// script_host/call_log.h: where the host's call records go, one line each.
//
// A CallLog writes whole lines to a file (created anew, buffered, written
// out in large blocks and when the log goes) or, for the path "-", to
// standard output (each line at once, so that it keeps its place among the
// program's other output).
//
// A file is filled by a writer thread of the log's own, so that the run
// does not wait for the file system: full blocks are handed over (a few at
// most wait; the run waits when the writer falls that far behind), and
// Flush waits until everything handed over is written. The writer touches
// nothing but its blocks and the file, and it is started with the stop
// signals blocked, so they keep reaching the main thread.
//
// Failures report through the results: Open gives null with the reason,
// Flush gives false once the file could not take more; the log is then
// closed and drops every later line. The host reports the failure once,
// when it flushes the log at the end of the run.
#pragma once

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  static constexpr size_t BUFFER_SIZE = 1 << 20;

  // The log at `path`, or null with `error` set when it cannot be created.
  static std::unique_ptr<CallLog> Open(const std::string& path, std::string& error);
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // Appends `line` and a line feed (dropped once writing failed).
  void Write(std::string_view line);
  // Writes out everything appended so far, and waits until it is written.
  // False when writing failed (now or before).
  bool Flush();
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t MAX_PENDING_BLOCKS = 4;

  CallLog() = default;
  void HandOver();  // queues buffer_ for the writer (file only)
  void WriterLoop();

  bool to_stdout_ = false;
  std::atomic<bool> failed_{false};
  std::string buffer_;

  // The writer's side (file only). `file_` is the writer's alone once it runs.
  platform::File file_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pending_;  // full blocks, oldest first
  std::vector<std::string> spare_;   // written blocks, for reuse
  bool writing_ = false;             // the writer holds a block
  bool closing_ = false;
};
