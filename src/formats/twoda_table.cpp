#include "formats/twoda_table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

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
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsTabOrSpace(char c) { return c == ' ' || c == '\t'; }
inline bool IsCrOrLf(char c) { return c == '\r' || c == '\n'; }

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

// The line ending is removed the way strtok(line, "\r\n") removes it: CR and
// LF at the start are passed over and the line is cut at the first CR or LF
// after the first other character. A line of CR and LF only stays as it is.
// Returns the line's length after the cut.
size_t CutLineEnding(char* line) {
  size_t length = std::strlen(line);
  size_t first = 0;
  while (first < length && IsCrOrLf(line[first])) ++first;
  if (first == length) return length;
  for (size_t i = first + 1; i < length; ++i) {
    if (IsCrOrLf(line[i])) {
      line[i] = '\0';
      return i;
    }
  }
  return length;
}

bool StartsWithDefault(const char* line) {
  static constexpr char kDefault[] = "default:";
  for (size_t i = 0; i < 8; ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDefault[i]) return false;  // also stops at the terminator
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
  FilePtr file(std::fopen(platform::ResolvePath(path).c_str(), "r"));
  if (!file) RaiseWithSubject("Failed to open .2DA file '", path, "'.", "Failed to open .2DA file.");

  enum class State { kSignature, kAfterSignature, kHeader, kRows };
  State state = State::kSignature;
  std::unique_ptr<char[]> buffer(new char[kLineBufferSize]);
  char* line = buffer.get();

  while (std::fgets(line, static_cast<int>(kLineBufferSize), file.get()) != nullptr) {
    if (line[0] == '\0') break;
    size_t length = CutLineEnding(line);

    switch (state) {
      case State::kSignature:
        if (std::strncmp(line, "2DA\tV2.0", 8) != 0 && std::strncmp(line, "2DA V2.0", 8) != 0)
          RaiseWithSubject("Unrecognized file format on .2DA '", path, "'.", "Unrecognized file format on .2DA.");
        state = State::kAfterSignature;
        break;

      case State::kAfterSignature:
        state = State::kHeader;
        if (StartsWithDefault(line) || IsBlankLine(line, length)) break;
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
        cell_start_.reserve(kInitialRowReserve * columns_.size() + 1);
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
    while (p != end && IsSpace(*p)) ++p;
    if (p == end) break;
    const bool quoted = *p == '"';
    const char* word_end;
    if (quoted) {
      ++p;
      word_end = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
      if (word_end == nullptr) word_end = end;
    } else {
      word_end = p;
      while (word_end != end && !IsTabOrSpace(*word_end)) ++word_end;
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
