// TwoDATable: the line rules, the failures with their exact messages, and the
// real tables made by the game's tools.
#include "formats/twoda_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/realdata.h"

namespace {

using qrl_test::TempDir;
using namespace std::string_literals;

std::string ErrorOf(const std::string& path) {
  try {
    TwoDATable table(path);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

struct LayoutCase {
  const char* name;
  std::string text;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};
// A case shows as its name (in test listings and failures), not its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

std::string LayoutCaseName(const ::testing::TestParamInfo<LayoutCase>& param_info) {
  return param_info.param.name;
}

class TwoDALayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TwoDALayout, ParsesColumnsAndCells) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  TwoDATable table(dir.WriteFile("t.2da", c.text));
  EXPECT_EQ(table.Columns(), c.columns);
  ASSERT_EQ(table.GetRowCount(), c.rows.size());
  ASSERT_EQ(table.GetColumnCount(), c.columns.size());
  for (size_t r = 0; r < c.rows.size(); ++r) {
    for (size_t col = 0; col < c.columns.size(); ++col) {
      std::string text = "stale";
      table.GetString(c.columns[col], r, text);
      EXPECT_EQ(text, c.rows[r][col]) << "row " << r << " column " << c.columns[col];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoDALayout,
    ::testing::Values(
        LayoutCase{"HeaderDirectlyAfterSignature", "2DA V2.0\nA B\n0 x y\n", {"A", "B"}, {{"x", "y"}}},
        LayoutCase{"TabInSignatureAndBlankLine", "2DA\tV2.0\n\nA\tB\n0\tx\ty\n", {"A", "B"}, {{"x", "y"}}},
        LayoutCase{"LowerCaseDefaultLineSkipped", "2DA V2.0\ndefault: 5\nA B\n0 x y\n", {"A", "B"}, {{"x", "y"}}},
        LayoutCase{"TextAfterSignature", "2DA V2.0 made by hand\t\t\n\nA\n0 x\n", {"A"}, {{"x"}}},
        LayoutCase{"CrLfLineEnds", "2DA V2.0\r\n\r\nA B\r\n0 x y\r\n1 z w\r\n", {"A", "B"}, {{"x", "y"}, {"z", "w"}}},
        LayoutCase{"NoFinalNewline", "2DA V2.0\n\nA B\n0 x y", {"A", "B"}, {{"x", "y"}}},
        LayoutCase{"RunsOfSeparatorsInHeaderAndRows", "2DA V2.0\n\n  A \t\t B\t\n0  \t x \t y\t\t\n", {"A", "B"}, {{"x", "y"}}},
        LayoutCase{"QuotedCellWithSpacesAndTabs", "2DA V2.0\n\nA B\n0 \"one two\tthree\" y\n", {"A", "B"},
                   {{"one two\tthree", "y"}}},
        LayoutCase{"EmptyQuotedCell", "2DA V2.0\n\nA B\n0 \"\" y\n", {"A", "B"}, {{"", "y"}}},
        LayoutCase{"UnclosedQuoteTakesRestOfLine", "2DA V2.0\n\nA B\n0 x \"rest of line\n", {"A", "B"}, {{"x", "rest of line"}}},
        LayoutCase{"QuotesInHeaderAreText", "2DA V2.0\n\n\"A B\"\n0 x y\n", {"\"A", "B\""}, {{"x", "y"}}},
        // After a closing quote one more character is passed over, whatever it is.
        LayoutCase{"CharacterAfterClosingQuoteIsSkipped", "2DA V2.0\n\nA B\n0 \"q\"zy\n", {"A", "B"}, {{"q", "y"}}},
        LayoutCase{"WhitespaceOnlyBodyLinesSkipped", "2DA V2.0\n\nA\n \t \n0 x\n\n\t\n1 y\n", {"A"}, {{"x"}, {"y"}}},
        LayoutCase{"RowLabelsIgnored", "2DA V2.0\n\nA\n5 a\n7 b\n9 c\n", {"A"}, {{"a"}, {"b"}, {"c"}}},
        LayoutCase{"StarsStoredAsText", "2DA V2.0\n\nA B\n0 **** y\n", {"A", "B"}, {{"****", "y"}}},
        LayoutCase{"AnyBytesKept", "2DA V2.0\n\nA\n0 \xe9t\xff\n", {"A"}, {{"\xe9t\xff"}}},
        // Only one optional line: the line after a blank one is the header,
        // even when blank; it gives one column named by the line feed.
        LayoutCase{"BlankHeaderAfterBlankLine", "2DA V2.0\n\n\n0 x\n", {"\n"}, {{"x"}}},
        LayoutCase{"BlankHeaderWithoutRows", "2DA V2.0\n\n\n", {"\n"}, {}},
        LayoutCase{"EmptyFile", "", {}, {}},
        LayoutCase{"SignatureOnly", "2DA V2.0\n", {}, {}},
        LayoutCase{"LineStartingWithZeroByteEndsParse", "2DA V2.0\n\nA\n0 x\n\0 junk\n1 y z\n"s, {"A"}, {{"x"}}}),
    LayoutCaseName);

TEST(TwoDATable, LabelOnlyRowWithoutColumnsIsARowWithNoCells) {
  TempDir dir;
  // The blank header line gives the column "\n"; make a table with no
  // columns at all through a header of separators only.
  TwoDATable table(dir.WriteFile("t.2da", "2DA V2.0\n\n \t \n0\n1\n"));
  EXPECT_EQ(table.GetColumnCount(), 0u);
  EXPECT_EQ(table.GetRowCount(), 2u);
}

TEST(TwoDATable, FailuresCarryTheExactMessages) {
  TempDir dir;
  std::string missing = dir.Path("missing.2da");
  EXPECT_EQ(ErrorOf(missing), "Failed to open .2DA file '" + missing + "'.");

  // The first line is the signature line, even when blank.
  for (const char* text : {"2DA V2.1\n\nA\n", "2da V2.0\n\nA\n", "\n2DA V2.0\n\nA\n", "2DA  V2.0\n"}) {
    std::string path = dir.WriteFile("bad.2da", text);
    EXPECT_EQ(ErrorOf(path), "Unrecognized file format on .2DA '" + path + "'.") << text;
  }
}

TEST(TwoDATable, ColumnCountMessageCarriesItsFiveValues) {
  TempDir dir;
  struct Case {
    std::string text;
    const char* values;  // cells found, rows so far, words with label, columns
  };
  const Case cases[] = {
      {"2DA V2.0\n\nA B C\n0 a b c\n1 a b c\n2 a b c d\n", "row 4 (line 3, cols 5/3)"},
      {"2DA V2.0\n\nA B C\n0 a b\n", "row 2 (line 1, cols 3/3)"},
      {"2DA V2.0\n\nA B\n \n0\n", "row 0 (line 1, cols 1/2)"},
      // A tab-terminated final cell that is empty is one cell short.
      {"2DA V2.0\n\nA B\n0 x\t\n", "row 1 (line 1, cols 2/2)"},
  };
  for (const Case& c : cases) {
    std::string path = dir.WriteFile("count.2da", c.text);
    EXPECT_EQ(ErrorOf(path), "Bad column count on .2DA '" + path + "' / " + c.values + ".") << c.text;
  }
}

TEST(TwoDATable, ColumnCountMessageIsCutAt255Characters) {
  TempDir dir;
  std::string path = dir.WriteFile(std::string(200, 'n') + ".2da", "2DA V2.0\n\nA\n0\n");
  std::string full = "Bad column count on .2DA '" + path + "' / row 0 (line 1, cols 1/1).";
  ASSERT_GT(full.size(), 255u);
  EXPECT_EQ(ErrorOf(path), full.substr(0, 255));
}

TEST(TwoDATable, LookupRules) {
  TempDir dir;
  TwoDATable table(dir.WriteFile("t.2da", "2DA V2.0\n\nLabel Value Label\n0 a **** c\n1 d e f\n"));
  std::string text = "untouched";
  // "****" is copied before it is reported as empty.
  EXPECT_FALSE(table.GetString("Value", 0, text));
  EXPECT_EQ(text, "****");
  EXPECT_TRUE(table.GetString("Value", 1, text));
  EXPECT_EQ(text, "e");
  // The first column of a name wins.
  EXPECT_TRUE(table.GetString("Label", 1, text));
  EXPECT_EQ(text, "d");
  // The row is checked before the column: no error for an unknown name.
  text = "kept";
  EXPECT_FALSE(table.GetString("Nowhere", 2, text));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(table.GetColumnIndex("Value"), 1u);
  try {
    table.GetColumnIndex("LABEL");
    ADD_FAILURE() << "case-insensitive column lookup";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Illegal 2DA column reference: 'LABEL'.");
  }
  EXPECT_THROW(table.GetString("value", 0, text), std::runtime_error);
}

TEST(TwoDATable, LineLongerThanTheBufferIsSplit) {
  TempDir dir;
  // Row 0 holds a cell that runs past character 32767 of its line; the tail
  // after the cut arrives as a line of its own and is parsed as a data line.
  std::string first = "0 " + std::string(32761, 'x') + "abcd";  // 32767 characters
  std::string line = first + "T1 tail";
  std::string text = "2DA V2.0\n\nA\n" + line + "\n1 last\n";
  TwoDATable table(dir.WriteFile("long.2da", text));
  ASSERT_EQ(table.GetRowCount(), 3u);
  std::string cell;
  table.GetString("A", 0, cell);
  EXPECT_EQ(cell, std::string(32761, 'x') + "abcd");
  table.GetString("A", 1, cell);
  EXPECT_EQ(cell, "tail");
  table.GetString("A", 2, cell);
  EXPECT_EQ(cell, "last");
}

TEST(TwoDATable, LineOfExactlyTheBufferSizeLeavesAnEmptyPiece) {
  TempDir dir;
  std::string line = "0 " + std::string(32767 - 2, 'y');  // the LF is the next piece
  TwoDATable table(dir.WriteFile("edge.2da", "2DA V2.0\n\nA\n" + line + "\n1 z\n"));
  ASSERT_EQ(table.GetRowCount(), 2u);
  std::string cell;
  table.GetString("A", 1, cell);
  EXPECT_EQ(cell, "z");
}

// The tables made by the game's tools, each with the outcome the line rules
// give it: rows and columns, or the column-count values of the failing line.
struct RealTable {
  const char* file;
  bool parses;
  unsigned a, b, c, d;  // rows, columns; or cells, row, words, columns
};

const RealTable kRealTables[] = {
    {"2da/armorvisualdata.2da", true, 19, 4, 0, 0},
    {"2da/creaturespeed.2da", true, 9, 5, 0, 0},
    {"2da/itemprops.2da", true, 114, 24, 0, 0},
    {"2da/racialsubtypes.2da", true, 226, 33, 0, 0},
    {"2da/racialtypes.2da", true, 47, 32, 0, 0},
    {"2da/skills.2da", true, 68, 17, 0, 0},
    {"2da/t001.2da", true, 5009, 33, 0, 0},
    {"2da/t002.2da", true, 828, 4, 0, 0},
    {"2da/t003.2da", true, 147, 44, 0, 0},
    {"2da/t004.2da", true, 890, 5, 0, 0},
    {"2da/t005.2da", true, 648, 5, 0, 0},
    {"2da/t006.2da", true, 1929, 2, 0, 0},
    {"2da/t007.2da", true, 146, 4, 0, 0},
    {"2da/t008.2da", true, 1, 2, 0, 0},
    {"2da/t009.2da", true, 3, 2, 0, 0},
    {"2da/t010.2da", true, 1, 2, 0, 0},
    {"2da/t011.2DA", true, 27, 3, 0, 0},
    {"2da/t012.2DA", true, 18, 6, 0, 0},
    {"2da/t013.2DA", true, 123, 5, 0, 0},
    {"2da/t014.2DA", true, 6, 4, 0, 0},
    {"2da/t015.2da", true, 19, 22, 0, 0},
    {"2da/t016.2da", true, 26, 19, 0, 0},
    {"2da/t017.2da", true, 105, 6, 0, 0},
    {"2da/t018.2da", true, 256, 6, 0, 0},
    {"2da/t019.2da", true, 673, 2, 0, 0},
    {"2da/tiles.2da", true, 1008, 5, 0, 0},
    {"2da/visualeffects.2da", true, 5009, 33, 0, 0},
    // Free-text words after the cells of one row.
    {"2da/odd/combatmodes.2da", false, 10, 24, 11, 4},
    // Row 0 is a label followed by tabs only.
    {"2da/odd/disease.2da", false, 0, 1, 1, 17},
    // Two blank lines: the second is the header, a single column "\n".
    {"2da/odd/t020.2da", false, 0, 1, 1, 1},
    {"2da/odd/t021.2da", true, 16, 3, 0, 0},
    {"2da/odd/t022.2da", true, 55, 2, 0, 0},
    // No blank line 2, and a row with one cell too many.
    {"2da/odd/t023.2da", false, 3, 95, 4, 2},
    {"2da/odd/t024.2da", true, 558, 2, 0, 0},
    // CR-only line ends: 32767-character pieces, each cut at its first CR;
    // the first is the signature, the second the header.
    {"2da/odd/t025.2da", true, 0, 1, 0, 0},
    {"2da/odd/t026.2da", true, 0, 0, 0, 0},
    // Phrases split by tabs.
    {"2da/odd/t027.2da", false, 3, 2, 4, 2},
    // Last row ends in a tab with its final cell empty.
    {"2da/odd/t028.2da", false, 4, 171, 5, 5},
    {"2da/odd/t029.2da", true, 215, 6, 0, 0},
    {"2da/odd/t030.2da", true, 50, 1, 0, 0},
    {"2da/odd/t031.2da", true, 14, 4, 0, 0},
    {"2da/odd/t032.2da", false, 1, 17, 2, 2},
    {"2da/odd/t033.2DA", true, 275, 5, 0, 0},
};

TEST(TwoDATable, RealTablesParseOrFailAsTheLineRulesSay) {
  QRL_REQUIRE_REALDATA("2da");
  const std::string base = std::string(QRL_REALDATA_DIR) + "/";
  for (const RealTable& t : kRealTables) {
    SCOPED_TRACE(t.file);
    std::string path = base + t.file;
    if (t.parses) {
      TwoDATable table(path);
      EXPECT_EQ(table.GetRowCount(), t.a);
      EXPECT_EQ(table.GetColumnCount(), t.b);
    } else {
      std::string values = "row " + std::to_string(t.a) + " (line " + std::to_string(t.b) + ", cols " +
                           std::to_string(t.c) + "/" + std::to_string(t.d) + ").";
      EXPECT_EQ(ErrorOf(path), "Bad column count on .2DA '" + path + "' / " + values);
    }
  }
}

TEST(TwoDATable, RealTableCells) {
  QRL_REQUIRE_REALDATA("2da");
  const std::string base = std::string(QRL_REALDATA_DIR) + "/2da/";
  TwoDATable armor(base + "armorvisualdata.2da");
  std::string text;
  bool found_space = false;
  for (size_t r = 0; r < armor.GetRowCount(); ++r) {
    for (const std::string& column : armor.Columns()) {
      armor.GetString(column, r, text);
      if (text.find(' ') != std::string::npos) found_space = true;
      EXPECT_EQ(text.find('"'), std::string::npos);
    }
  }
  EXPECT_TRUE(found_space) << "the quoted cell with a space is one cell";
}

}  // namespace
