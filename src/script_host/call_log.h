// script_host/call_log.h: where the host's call records go, one line each.
//
// A CallLog writes whole lines to a file (created anew, buffered, written
// out a block at a time and when the log goes) or, for the path "-", to
// standard output: each line at once to a terminal; otherwise kept in
// standard output's buffer (platform::WriteStandardOutputLater), which goes
// out before the program's next message, so that every line keeps its place
// among the program's other output, and before the program waits.
//
// A file's lines gather in one buffer, written out whenever it holds a
// block (256 KiB) or more: the whole blocks go, so that every write but the
// last starts and ends on a block's boundary in the file (the kernel has
// less to do for those), and the rest stays for the next. A block that
// size stays in the processor's cache from the records' writing to the
// kernel's copy, and still takes few writes (larger and smaller blocks
// were measured slower).
//
// The run makes the writes itself. A writer thread of the log's own would
// overlap them with the run, and was measured: its wake-ups and its copy,
// competing with the run for the processor and its caches, cost about as
// much as the writes in a run alone, and more when other runs keep every
// processor busy (a suite of scripts run side by side).
//
// Failures report through the results: Open gives null with the reason,
// Flush gives false once the file could not take more; the log is then
// closed and drops every later line. The host reports the failure once,
// when it flushes the log at the end of the run.
#pragma once

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "script_host/short_bytes.h"

// The += appends of RecordText and RecordCursor, made of their own
// push_back and append.
template <typename Text>
class TextAppends {
 public:
  Text& operator+=(char c) {
    text().push_back(c);
    return text();
  }
  Text& operator+=(std::string_view piece) {
    text().append(piece.data(), piece.size());
    return text();
  }
  // A string literal (its length known here).
  template <size_t N>
  Text& operator+=(const char (&literal)[N]) {
    text().append(literal, N - 1);
    return text();
  }

 private:
  Text& text() { return static_cast<Text&>(*this); }
};

// The text of one call record while it is built. Its appends are short and
// inlined (a std::string's append is a call each time, and a record is
// some twenty of them).
class RecordText : public TextAppends<RecordText> {
 public:
  RecordText() = default;
  RecordText(RecordText&& other) noexcept { *this = std::move(other); }
  RecordText& operator=(RecordText&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  void clear() { size_ = 0; }
  void Truncate(size_t size) { size_ = size; }  // to a smaller size
  // Drops the first `count` bytes; the rest moves to the start.
  void DropFront(size_t count) {
    size_ -= count;
    std::memmove(data_.get(), data_.get() + count, size_);
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const char* data() const { return data_.get(); }
  void reserve(size_t capacity) {
    if (capacity > capacity_) Grow(capacity - size_);
  }
  void push_back(char c) {
    Room(1);
    data_[size_++] = c;
  }
  void append(const char* text, size_t length) {
    Room(length);
    std::memcpy(data_.get() + size_, text, length);
    size_ += length;
  }
  // As RecordCursor has it, for the writers that serve both.
  void AppendInline(std::string_view piece) { append(piece.data(), piece.size()); }
  template <typename Integer>
  void Number(Integer value) {
    Room(24);
    const auto result = std::to_chars(data_.get() + size_, data_.get() + size_ + 24, value);
    size_ = static_cast<size_t>(result.ptr - data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }
  // Makes room for `more` bytes (each append does so for itself).
  void Room(size_t more) {
    if (size_ + more > capacity_) [[unlikely]] Grow(more);
  }

 private:
  friend class RecordCursor;
  void Grow(size_t more);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A count that keeps its decimal digits along: the next number's text
// costs a digit or two, not a conversion.
class DecimalCounter {
 public:
  uint64_t Next() {
    size_t i = sizeof digits_ - 1;
    while (digits_[i] == '9') digits_[i--] = '0';
    if (digits_[i] == '0' && i < first_) first_ = i;
    ++digits_[i];
    return ++value_;
  }
  uint64_t value() const { return value_; }
  std::string_view text() const { return {digits_ + first_, sizeof digits_ - first_}; }

 private:
  // Room for every uint64_t; the digits before first_ are all '0'.
  char digits_[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                      '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
  size_t first_ = sizeof digits_ - 1;
  uint64_t value_ = 0;
};

// Appends to the end of a RecordText with one check for room per piece
// instead of one per append: Room(n) makes room for the next n bytes, and
// the appends after it write without a check. Done gives the text its new
// end; until then the text itself must not be touched.
//
// A cursor is kept in registers where it is used: nothing takes its
// address (growing takes and gives plain pointers), so that the compiler
// need not reload its place after every byte written.
class RecordCursor : public TextAppends<RecordCursor> {
 public:
  explicit RecordCursor(RecordText& text)
      : text_(&text), at_(text.data_.get() + text.size_), limit_(text.data_.get() + text.capacity_) {}
  [[gnu::always_inline]] void Room(size_t more) {
    if (static_cast<size_t>(limit_ - at_) < more) [[unlikely]] {
      const Span grown = Grow(text_, at_, more);
      at_ = grown.at;
      limit_ = grown.limit;
    }
  }
  void Done() { text_->size_ = static_cast<size_t>(at_ - text_->data_.get()); }

  void push_back(char c) { *at_++ = c; }
  void append(const char* text, size_t length) {
    std::memcpy(at_, text, length);
    at_ += length;
  }
  // The same as append, inlined (CopyShort): the pieces of a record are
  // short.
  [[gnu::always_inline]] void AppendInline(std::string_view piece) { at_ = CopyShort(at_, piece); }
  template <typename Integer>
  void Number(Integer value) {  // within room for 24 more bytes
    at_ = std::to_chars(at_, at_ + 24, value).ptr;
  }
  // Where the next byte goes, for writers that take a pointer and give the
  // end of what they wrote (within the room made).
  char* position() const { return at_; }
  void set_position(char* at) { at_ = at; }

 private:
  struct Span {
    char* at;
    char* limit;
  };
  // Ends the text at `at`, makes room there for `more` bytes, and gives the
  // new end and limit.
  [[gnu::noinline]] static Span Grow(RecordText* text, char* at, size_t more);

  RecordText* text_;
  char* at_;
  char* limit_;
};

class CallLog {
 public:
  static constexpr size_t BUFFER_SIZE = 256 << 10;

  // The log at `path`, or null with `error` set when it cannot be created.
  static std::unique_ptr<CallLog> Open(const std::string& path, std::string& error);
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // Appends `line` and a line feed (dropped once writing failed). While a
  // line is begun, the line goes before it.
  void Write(std::string_view line) {
    if (to_stdout_ || Failed()) [[unlikely]] {
      WriteStandardOutputLine(line);
      return;
    }
    if (open_ == LineState::kInPlace) [[unlikely]] {
      WriteBeforeOpenLine(line);
      return;
    }
    buffer_ += line;
    buffer_ += '\n';
    if (buffer_.size() >= BUFFER_SIZE) WriteBlocks();
  }
  // A line built where it goes, for the record of a call that is not
  // nested in another (so that it is not copied there): BeginLine gives the
  // text to append it to, its line feed last, and EndLine ends it. Lines
  // written in between (nested calls) go before it. A line begun anew drops
  // one that was begun and not ended.
  RecordText& BeginLine() {
    if (open_ == LineState::kInPlace) buffer_.Truncate(line_start_);
    if (to_stdout_ || Failed()) [[unlikely]] {
      open_ = LineState::kAside;
      line_.clear();
      return line_;
    }
    open_ = LineState::kInPlace;
    line_start_ = buffer_.size();
    return buffer_;
  }
  void EndLine() {
    if (std::exchange(open_, LineState::kNone) == LineState::kAside) [[unlikely]] {
      EndLineAside();
      return;
    }
    if (buffer_.size() >= BUFFER_SIZE) WriteBlocks();
  }
  // Writes out everything appended so far. False when writing failed (now
  // or before).
  bool Flush();
  bool Failed() const { return failed_; }

 private:
  // Where the begun line is built: none, at the end of buffer_ (from
  // line_start_ on), or in line_ (standard output, or a failed file).
  enum class LineState { kNone, kInPlace, kAside };

  CallLog() = default;
  void WriteStandardOutputLine(std::string_view line);  // standard output (or a failed file: dropped)
  void WriteToStandardOutput(const char* text, size_t length);
  void WriteBeforeOpenLine(std::string_view line);
  void EndLineAside();
  void WriteBlocks() { WriteOut(buffer_.size() / BUFFER_SIZE * BUFFER_SIZE); }  // file only
  void WriteOut(size_t count);  // the first `count` bytes of buffer_ (file only)

  bool to_stdout_ = false;
  bool to_terminal_ = false;  // standard output, a terminal: each line written at once
  bool failed_ = false;
  platform::File file_;
  RecordText buffer_;
  LineState open_ = LineState::kNone;
  size_t line_start_ = 0;
  RecordText line_;
};
