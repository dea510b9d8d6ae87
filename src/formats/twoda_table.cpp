#include "formats/twoda_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/file.h"
#include "platform/paths.h"

namespace {

constexpr size_t kLineBufferSize = 32768;
constexpr size_t kInitialRowReserve = 64;
constexpr size_t kMessageBufferSize = 256;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// isspace in the "C" locale: space, tab, LF, vertical tab, form feed, CR.
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool IsTabOrSpace(char c) { return c == ' ' || c == '\t'; }
inline bool IsCrOrLf(char c) { return c == '\r' || c == '\n'; }

struct CharTable {
  bool value[256] = {};
  constexpr explicit CharTable(bool (*test)(char)) {
    for (int c = 0; c < 256; ++c) value[c] = test(static_cast<char>(c));
  }
  constexpr bool operator[](unsigned char c) const { return value[c]; }
};
constexpr CharTable kSpace(IsSpace);
constexpr CharTable kTabOrSpace(IsTabOrSpace);

// Builds "<prefix><subject><suffix>"; when memory runs out, the fixed text
// stands in for it.
[[noreturn]] void RaiseWithSubject(const char* prefix, std::string_view subject, const char* suffix,
                                   const char* fallback) {
  std::string message;
  try {
    message.append(prefix).append(subject).append(suffix);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(fallback);
  }
  throw std::runtime_error(message);
}

// Delivers the file as fgets with a 32768-byte buffer would: pieces of at
// most 32767 bytes, each ending after its LF (or at the end of the file, or
// at the size limit). The file is read in large blocks and the pieces are
// handed out in place.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file), buffer_(new char[kCapacity]) {}

  // The next piece and its length, or null at the end of the file.
  char* Next(size_t& length) {
    if (end_ - begin_ < kMaxPiece && !at_eof_) Refill();
    if (begin_ == end_) return nullptr;
    char* piece = buffer_.get() + begin_;
    size_t available = std::min(end_ - begin_, kMaxPiece);
    const void* lf = std::memchr(piece, '\n', available);
    length = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - piece) + 1 : available;
    begin_ += length;
    return piece;
  }

 private:
  static constexpr size_t kMaxPiece = kLineBufferSize - 1;
  static constexpr size_t kBlock = 256 * 1024;
  static constexpr size_t kCapacity = kBlock + kMaxPiece;

  void Refill() {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < kCapacity && !at_eof_) {
      size_t got = std::fread(buffer_.get() + end_, 1, kCapacity - end_, file_);
      end_ += got;
      if (got == 0) at_eof_ = true;
    }
  }

  std::FILE* file_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool at_eof_ = false;
};

// The piece as the C string fgets leaves (it ends at a zero byte), with the
// line ending removed the way strtok(line, "\r\n") removes it: CR and LF at
// the start are passed over and the line is cut at the first CR or LF after
// the first other character. A line of CR and LF only stays as it is.
// Returns the line's length after the cut.
size_t CutLineEnding(char* line, size_t length) {
  if (const void* zero = std::memchr(line, '\0', length)) length = static_cast<size_t>(static_cast<const char*>(zero) - line);
  size_t first = 0;
  while (first < length && IsCrOrLf(line[first])) ++first;
  if (first == length) return length;
  size_t cut = length;
  if (const void* cr = std::memchr(line + first + 1, '\r', length - first - 1))
    cut = static_cast<size_t>(static_cast<const char*>(cr) - line);
  if (const void* lf = std::memchr(line + first + 1, '\n', cut - first - 1))
    cut = static_cast<size_t>(static_cast<const char*>(lf) - line);
  return cut;
}

bool StartsWithDefault(const char* line, size_t length) {
  static constexpr char kDefault[] = "default:";
  if (length < 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDefault[i]) return false;
  }
  return true;
}

bool IsBlankLine(const char* line, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = line[i];
    if (!IsTabOrSpace(c) && !IsCrOrLf(c)) return false;
  }
  return true;
}

}  // namespace

TwoDATable::TwoDATable(const std::string& path) {
  FilePtr file(platform::OpenStream(path, platform::StreamMode::kRead));
  if (!file) RaiseWithSubject("Failed to open .2DA file '", path, "'.", "Failed to open .2DA file.");

  // Room for every cell up front, from the file's size: no cell text is
  // longer than the file, and every cell takes at least two of its bytes.
  // Pages of the reservation that are never written cost nothing.
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    long size = std::ftell(file.get());
    if (size > 0) {
      cell_text_.reserve(static_cast<size_t>(size));
      cell_start_.reserve(static_cast<size_t>(size) / 2 + 2);
    }
  }
  std::rewind(file.get());

  enum class State { kSignature, kAfterSignature, kHeader, kRows };
  State state = State::kSignature;
  LineReader reader(file.get());
  size_t piece_length = 0;
  while (char* line = reader.Next(piece_length)) {
    if (line[0] == '\0') break;
    size_t length = CutLineEnding(line, piece_length);

    switch (state) {
      case State::kSignature:
        if (length < 8 || (std::memcmp(line, "2DA\tV2.0", 8) != 0 && std::memcmp(line, "2DA V2.0", 8) != 0))
          RaiseWithSubject("Unrecognized file format on .2DA '", path, "'.", "Unrecognized file format on .2DA.");
        state = State::kAfterSignature;
        break;

      case State::kAfterSignature:
        state = State::kHeader;
        if (StartsWithDefault(line, length) || IsBlankLine(line, length)) break;
        [[fallthrough]];

      case State::kHeader: {
        // Words separated by runs of tabs and spaces, as strtok_r(" \t")
        // finds them: a blank line held as "\n" is one word.
        size_t i = 0;
        while (i < length) {
          while (i < length && IsTabOrSpace(line[i])) ++i;
          if (i == length) break;
          size_t start = i;
          while (i < length && !IsTabOrSpace(line[i])) ++i;
          columns_.emplace_back(line + start, i - start);
        }
        cell_start_.reserve(std::max(cell_start_.capacity(), kInitialRowReserve * columns_.size() + 1));
        state = State::kRows;
        break;
      }

      case State::kRows:
        ParseDataLine(line, length, path);
        break;
    }
  }
}

void TwoDATable::ParseDataLine(const char* line, size_t length, const std::string& path) {
  const char* p = line;
  const char* const end = line + length;
  size_t words = 0;

  while (p != end) {
    while (p != end && kSpace[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) break;
    const bool quoted = *p == '"';
    const char* word_end;
    if (quoted) {
      ++p;
      word_end = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
      if (word_end == nullptr) word_end = end;
    } else {
      word_end = p;
      while (word_end != end && !kTabOrSpace[static_cast<unsigned char>(*word_end)]) ++word_end;
    }
    if (words != 0) {
      cell_text_.append(p, word_end);
      cell_start_.push_back(cell_text_.size());
    }
    ++words;
    p = word_end;
    if (p == end) break;
    ++p;  // the separator or the closing quote
    if (p == end) break;
    if (quoted) ++p;  // the separator after the closing quote
  }

  if (words == 0) return;
  ++row_count_;
  const size_t cells = words - 1;
  if (cells == columns_.size()) return;

  // The construction fails, so the cells just added need not be taken back.
  // The counts are printed as the 32-bit values a %lu holds on the game's
  // platform.
  char message[kMessageBufferSize];
  std::snprintf(message, sizeof(message), "Bad column count on .2DA '%s' / row %lu (line %lu, cols %lu/%lu).",
                path.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(cells)),
                static_cast<unsigned long>(static_cast<uint32_t>(row_count_)),
                static_cast<unsigned long>(static_cast<uint32_t>(words)),
                static_cast<unsigned long>(static_cast<uint32_t>(columns_.size())));
  throw std::runtime_error(message);
}

std::string_view TwoDATable::Cell(size_t row, size_t column) const {
  size_t index = row * columns_.size() + column;
  return std::string_view(cell_text_).substr(cell_start_[index], cell_start_[index + 1] - cell_start_[index]);
}

unsigned TwoDATable::GetColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == name) return static_cast<unsigned>(i);
  }
  RaiseWithSubject("Illegal 2DA column reference: '", name, "'.", "Illegal 2DA column reference.");
}

bool TwoDATable::GetString(std::string_view column, size_t row, std::string& text) const {
  if (row >= row_count_) return false;
  unsigned index = GetColumnIndex(column);
  text.assign(Cell(row, index));
  return text != "****";
}
