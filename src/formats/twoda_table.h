// formats/twoda_table.h: a 2DA table ("2DA V2.0"), read whole at construction.
//
// Text format, one line at a time (lines come from a 32768-byte buffer, so a
// physical line longer than 32767 characters arrives as several lines):
//   1. signature: the first 8 characters are "2DA V2.0" or "2DA\tV2.0";
//   2. optional: one line starting with "DEFAULT:" (any case) or a blank line
//      (tabs, spaces, CR, LF only) is skipped;
//   3. column names, separated by runs of tabs and spaces (quotes mean
//      nothing here);
//   4. data lines: a row label (dropped: rows are numbered by position) and
//      one cell per column; cells are separated by whitespace, and a cell
//      starting with '"' runs to the next '"' (or the end of the line).
//      Lines without a word are skipped.
// Every line is cut at its first CR or LF, so LF and CR LF files read alike.
// "****" is stored like any text; GetString reports it as "no value".
//
// Failures raise std::runtime_error with the system's messages (open,
// signature, column count); a lookup of an unknown column raises too. A
// table never changes after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TwoDATable {
 public:
  // Reads and parses the file at `path`.
  explicit TwoDATable(const std::string& path);

  // Index of the first column named exactly `name` (case-sensitive); raises
  // "Illegal 2DA column reference: '<name>'." when there is none.
  unsigned GetColumnIndex(std::string_view name) const;

  // False when `row` is not below the row count (checked before the column,
  // so an unknown column is then not an error). Otherwise copies the cell
  // into `text` and returns false if it is exactly "****", true otherwise.
  bool GetString(std::string_view column, size_t row, std::string& text) const;

  size_t GetRowCount() const { return row_count_; }
  size_t GetColumnCount() const { return columns_.size(); }
  const std::vector<std::string>& Columns() const { return columns_; }

 private:
  void ParseDataLine(const char* line, size_t length, const std::string& path);
  std::string_view Cell(size_t row, size_t column) const;

  std::vector<std::string> columns_;
  size_t row_count_ = 0;
  // All cells of all rows, in row-major order, back to back in cell_text_;
  // cell i is cell_text_[cell_start_[i], cell_start_[i + 1]).
  std::string cell_text_;
  std::vector<size_t> cell_start_{0};
};
