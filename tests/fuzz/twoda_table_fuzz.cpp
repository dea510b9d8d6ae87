// Fuzz target: TwoDATable over any text. Parses the table, then reads every
// cell with GetString by column name and row, a row past the end, and an
// unknown column. Construction may raise std::runtime_error; lookups raise
// only for an unknown column.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "formats/twoda_table.h"
#include "fuzz_input_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qrl_fuzz::FuzzInputFile input("twoda", ".2da");
  const std::string& path = input.Write(data, size);
  try {
    TwoDATable table(path);
    size_t rows = table.GetRowCount();
    size_t columns = table.GetColumnCount();
    Check(table.Columns().size() == columns);
    // A row takes at least a label and a line end; a column name at least one byte.
    Check(rows <= size && columns <= size);
    std::string text;
    size_t cells = 0;
    for (size_t row = 0; row < rows && cells < 100000; ++row) {
      for (const std::string& column : table.Columns()) {
        ++cells;
        bool has_value = table.GetString(column, row, text);
        Check(text.size() <= size);
        Check(has_value == (text != "****"));
        Check(table.GetColumnIndex(column) < columns);
      }
    }
    // Past the last row: false before the column is even looked at.
    Check(!table.GetString("no such column\x01", rows, text));
    try {
      table.GetColumnIndex("no such column\x01");
      Check(std::find(table.Columns().begin(), table.Columns().end(), "no such column\x01") != table.Columns().end());
    } catch (const std::runtime_error&) {
    }
  } catch (const std::runtime_error&) {
    // Refused at construction.
  }
  return 0;
}
