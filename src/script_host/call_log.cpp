// script_host/call_log.cpp: the call log's file or standard output.
#include "script_host/call_log.h"

#include "platform/console.h"

void RecordText::Grow(size_t more) {
  size_t capacity = capacity_ < 512 ? 512 : capacity_;
  while (capacity < size_ + more) capacity *= 2;
  auto data = std::make_unique<char[]>(capacity);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

std::unique_ptr<CallLog> CallLog::Open(const std::string& path, std::string& error) {
  std::unique_ptr<CallLog> log(new CallLog());
  if (path == "-") {
    log->to_stdout_ = true;
    return log;
  }
  log->file_ = platform::File::CreateForWrite(path);
  if (!log->file_) {
    error = "cannot create the file";
    return nullptr;
  }
  log->buffer_.reserve(BUFFER_SIZE + 4096);
  return log;
}

CallLog::~CallLog() { Flush(); }

bool CallLog::Write(std::string_view line) {
  if (failed_) return false;
  if (to_stdout_) {
    buffer_.assign(line);
    buffer_ += '\n';
    platform::WriteStandardOutput(buffer_.data(), buffer_.size());
    return true;
  }
  buffer_.append(line);
  buffer_ += '\n';
  return buffer_.size() < BUFFER_SIZE || Flush();
}

bool CallLog::Flush() {
  if (failed_) return false;
  if (to_stdout_ || buffer_.empty()) return true;
  if (!file_.WriteAll(buffer_.data(), buffer_.size())) {
    failed_ = true;
    file_.Close();
    buffer_.clear();
    buffer_.shrink_to_fit();
    return false;
  }
  buffer_.clear();
  return true;
}
