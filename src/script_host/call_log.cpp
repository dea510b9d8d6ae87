// script_host/call_log.cpp: the call log's file or standard output.
#include "script_host/call_log.h"

#include "platform/console.h"
#include "platform/output_file.h"

#include <utility>

void RecordText::Grow(size_t more) {
  // Capacity doubles from at least 512 until the new bytes fit: with 500 bytes held and 600 more
  // wanted, 512 becomes 1024, then 2048.
  size_t capacity = capacity_ < 512 ? 512 : capacity_;
  while (capacity < size_ + more) capacity *= 2;
  std::unique_ptr<char[]> data(new char[capacity]);  // left unset: every byte is written before it is read
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

RecordCursor::Span RecordCursor::Grow(RecordText* text, char* at, size_t more) {
  // The cursor's writes have not been counted in size_ yet, and the text's Grow copies only size_
  // bytes, so the size must be stored first.
  text->size_ = static_cast<size_t>(at - text->data_.get());
  text->Grow(more);
  return {text->data_.get() + text->size_, text->data_.get() + text->capacity_};
}

std::unique_ptr<CallLog> CallLog::Open(const std::string& path, std::string& error) {
  std::unique_ptr<CallLog> log(new CallLog());
  if (platform::NamesStandardOutput(path)) {
    log->to_stdout_ = true;
    log->to_terminal_ = platform::StandardOutputIsTerminal();
    return log;
  }
  std::string reason;
  log->file_ = platform::CreateUserFile(path, reason);
  if (!log->file_) {
    error = "cannot create the file: " + reason;
    return nullptr;
  }
  log->buffer_.reserve(BUFFER_SIZE + 4096);
  return log;
}

CallLog::~CallLog() { Flush(); }

void CallLog::WriteStandardOutputLine(std::string_view line) {
  if (Failed()) return;
  // Here buffer_ is only scratch space; a line begun for standard output is built in line_, so
  // clearing loses nothing.
  buffer_.clear();
  buffer_ += line;
  buffer_ += '\n';
  WriteToStandardOutput(buffer_.data(), buffer_.size());
}

void CallLog::WriteToStandardOutput(const char* text, size_t length) {
  if (to_terminal_) {
    platform::WriteStandardOutput(text, length);
  } else {
    platform::WriteStandardOutputLater(text, length);
  }
}

void CallLog::WriteBeforeOpenLine(std::string_view line) {
  // Copied out first, because the appends below overwrite these bytes and may reallocate the
  // buffer.
  const std::string begun(buffer_.view().substr(line_start_));
  buffer_.Truncate(line_start_);
  buffer_ += line;
  buffer_ += '\n';
  // The begun line now starts after the inserted one; BeginLine and Flush truncate to this offset.
  line_start_ = buffer_.size();
  buffer_ += begun;
}

void CallLog::EndLineAside() {
  if (!to_stdout_ || Failed()) return;
  WriteToStandardOutput(line_.data(), line_.size());
}

bool CallLog::Flush() {
  if (to_stdout_) {
    platform::FlushStandardOutput();
    return !Failed();
  }
  if (open_ == LineState::kInPlace) buffer_.Truncate(line_start_);  // a line never ended
  open_ = LineState::kNone;
  WriteOut(buffer_.size());
  return !Failed();
}

void CallLog::WriteOut(size_t count) {
  if (count == 0) return;
  if (!Failed() && file_.WriteAll(buffer_.data(), count)) {
    // With 300 KiB buffered, WriteBlocks passes 256 KiB and the remaining 44 KiB moves to the
    // front.
    buffer_.DropFront(count);
    return;
  }
  if (!Failed()) {
    // From here on Write and BeginLine take their standard output branches, which drop the text
    // when Failed() is true.
    failed_ = true;
    file_.Close();
  }
  buffer_.clear();
}
