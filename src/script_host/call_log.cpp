// script_host/call_log.cpp: the call log's file or standard output.
#include "script_host/call_log.h"

#include "platform/console.h"

#include <system_error>
#include <utility>

void RecordText::Grow(size_t more) {
  size_t capacity = capacity_ < 512 ? 512 : capacity_;
  while (capacity < size_ + more) capacity *= 2;
  std::unique_ptr<char[]> data(new char[capacity]);  // left unset: every byte is written before it is read
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

RecordCursor::Span RecordCursor::Grow(RecordText* text, char* at, size_t more) {
  text->size_ = static_cast<size_t>(at - text->data_.get());
  text->Grow(more);
  return {text->data_.get() + text->size_, text->data_.get() + text->capacity_};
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

CallLog::~CallLog() {
  Flush();
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
}

void CallLog::WriteAtOnce(std::string_view line) {
  if (Failed()) return;
  buffer_.clear();
  buffer_ += line;
  buffer_ += '\n';
  platform::WriteStandardOutput(buffer_.data(), buffer_.size());
}

void CallLog::WriteBeforeOpenLine(std::string_view line) {
  const std::string begun(buffer_.view().substr(line_start_));
  buffer_.Truncate(line_start_);
  buffer_ += line;
  buffer_ += '\n';
  line_start_ = buffer_.size();
  buffer_ += begun;
}

void CallLog::EndLineAside() {
  if (!to_stdout_ || Failed()) return;
  platform::WriteStandardOutput(line_.data(), line_.size());
}

bool CallLog::Flush() {
  if (to_stdout_) return !Failed();
  if (open_ == LineState::kInPlace) buffer_.Truncate(line_start_);  // a line never ended
  open_ = LineState::kNone;
  if (!writer_.joinable()) {  // no block was ever full
    WriteHere();
    return !Failed();
  }
  if (!buffer_.empty()) HandOver();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty() && !writing_; });
  return !Failed();
}

void CallLog::WriteHere() {
  if (!Failed() && !buffer_.empty() && !file_.WriteAll(buffer_.data(), buffer_.size())) {
    failed_.store(true, std::memory_order_relaxed);
    file_.Close();
  }
  buffer_.clear();
}

void CallLog::HandOver() {
  if (!writer_.joinable()) {
    try {
      platform::StopSignalsBlocked blocked;  // the writer inherits the block
      writer_ = std::thread(&CallLog::WriterLoop, this);
    } catch (const std::system_error&) {
      WriteHere();  // no thread to be had: the run writes its blocks itself
      return;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return pending_.size() < MAX_PENDING_BLOCKS; });
  pending_.push_back(std::move(buffer_));
  buffer_.clear();
  if (!spare_.empty()) {
    buffer_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    buffer_.reserve(BUFFER_SIZE + 4096);
  }
  lock.unlock();
  changed_.notify_all();
}

void CallLog::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !pending_.empty() || closing_; });
    if (pending_.empty()) return;  // closing, and everything is written
    RecordText block = std::move(pending_.front());
    pending_.pop_front();
    writing_ = true;
    lock.unlock();
    if (!Failed() && !file_.WriteAll(block.data(), block.size())) {
      failed_.store(true, std::memory_order_relaxed);
      file_.Close();
    }
    block.clear();
    lock.lock();
    writing_ = false;
    if (!Failed()) spare_.push_back(std::move(block));
    changed_.notify_all();
  }
}
