// GffReader and GffStructRef: the section and root checks, lookups by label,
// raw-bytes fields, and lookups that never raise.
#include "formats/gff_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/erf_writer.h"
#include "support/gff_writer.h"
#include "support/temp_dir.h"

namespace {

using qrl_test::GffWriter;
using qrl_test::PutU32;
using qrl_test::TempDir;

// It is 16 characters long, which the length tests rely on: a stored length of 17 is the smallest
// one that runs past it.
const std::string kGuid = "0123456789abcdef";

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Only std::runtime_error is turned into text. An exception of another type escapes and fails the
// calling test. The "(no error)" result lets a table of expected messages also state that opening
// must succeed.
std::string ErrorOf(const std::function<void()>& open) {
  try {
    open();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

// The error of opening the file, which a reader made from the file's bytes
// in memory gives alike.
std::string OpenError(const std::string& path) {
  // The reader lives only inside the lambda, so it is gone before the file is read again below or
  // rewritten under the same name by the next case.
  std::string error = ErrorOf([&] { GffReader reader(path); });
  // A path with no file behind it has no bytes to load, so the missing-file case is checked by
  // path alone.
  if (std::filesystem::is_regular_file(path)) {
    EXPECT_EQ(ErrorOf([&] { GffReader reader(Bytes(qrl_test::ReadFile(path))); }), error) << "from memory";
  }
  return error;
}

// A campaign descriptor: a root with a few fields, the raw-bytes GUID among
// them.
GffWriter Campaign() {
  GffWriter writer("CAM ");
  // The fields get indices 0, 1 and 2 in this order, and the tests that patch field 1 rely on GUID
  // being second. With three fields the root refers to them through the field indices array, 3 * 4
  // = 12 bytes, rather than holding one index itself.
  writer.AddField(0, 5, "DisplayName", 7).AddVoid(0, "GUID", kGuid).AddField(0, 0, "Flag", 1);
  return writer;
}

TEST(GffReader, ReadsTheGuidOfACampaign) {
  TempDir dir;
  GffReader reader(Campaign().WriteTo(dir.Path("campaign.cam")));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(reader.Root().GetVOID("GUID", bytes));
  EXPECT_EQ(bytes, Bytes(kGuid));

  GFF_FIELD_ENTRY field;
  ASSERT_TRUE(reader.Root().FindField("Flag", field));
  EXPECT_EQ(field.Type, 0u);
  // A small number is stored in the entry itself, so this member holds the value 1 and not an
  // offset into the field data.
  EXPECT_EQ(field.DataOrDataOffset, 1u);
  // Case-sensitive labels; a field of another type is no raw-bytes field.
  EXPECT_FALSE(reader.Root().GetVOID("guid", bytes));
  EXPECT_FALSE(reader.Root().GetVOID("Flag", bytes));
  EXPECT_FALSE(reader.Root().FindField("Missing", field));
}

TEST(GffReader, SingleFieldRootUsesTheIndexInTheStructEntry) {
  TempDir dir;
  GffWriter writer;
  // Fields are numbered across all structs: Other is 0, Unused in the child is 1, and the root's
  // GUID added last is 2.
  writer.AddField(0, 4, "Other", 0);
  size_t child = writer.AddStruct(7);
  writer.AddVoid(child, "Unused", "x");
  // Move the root's one field to field 1 by hand: the lookup must follow the
  // stored index rather than take field 0.
  writer.AddVoid(0, "GUID", kGuid);
  std::string bytes = writer.Build();
  // Root now has two fields; rewrite it as a one-field struct naming field 2.
  GffWriter::Layout layout = writer.GetLayout();
  // A struct entry is three 32-bit words: type, data or offset, and field count. With a count of 1
  // the middle word is the field index itself; with more it is a byte offset into the field
  // indices. Both words must change together, or the 2 would be taken as an offset.
  PutU32(bytes, layout.struct_offset + 4, 2);
  PutU32(bytes, layout.struct_offset + 8, 1);
  GffReader reader(dir.WriteFile("one.gff", bytes));
  std::vector<uint8_t> value;
  ASSERT_TRUE(reader.Root().GetVOID("GUID", value));
  EXPECT_EQ(value, Bytes(kGuid));
  GFF_FIELD_ENTRY field;
  // Field 0 is still in the file, but the root no longer refers to it, so a lookup must not scan
  // the whole field array.
  EXPECT_FALSE(reader.Root().FindField("Other", field));
}

TEST(GffReader, LabelsOfSixteenCharacters) {
  TempDir dir;
  GffWriter writer;
  // The first label fills all 16 bytes of its slot and has no terminating zero, while the second
  // is padded. Matching must cope with both.
  writer.AddVoid(0, "ExactlySixteen16", "v").AddField(0, 0, "Short", 0);
  GffReader reader(writer.WriteTo(dir.Path("labels.gff")));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(reader.Root().GetVOID("ExactlySixteen16", bytes));
  // A longer name matches the label made of its first 16 characters.
  EXPECT_TRUE(reader.Root().GetVOID("ExactlySixteen16AndMore", bytes));
  // Fifteen characters are a mere prefix of the stored label, so the cut to 16 works on the name
  // asked for and does not make prefixes match.
  EXPECT_FALSE(reader.Root().GetVOID("ExactlySixteen1", bytes));
}

TEST(GffReader, HeaderChecksInOrder) {
  TempDir dir;
  GffWriter writer = Campaign();
  const std::string good = writer.Build();
  const uint32_t size = static_cast<uint32_t>(good.size());
  GffWriter::Layout layout = writer.GetLayout();

  struct Case {
    const char* what;
    size_t field;
    uint32_t value;
    const char* message;
  };
  // Each case breaks one header field. A 12-byte struct at size - 11 ends one byte past the file.
  // 0x10000000 labels of 16 bytes come to 2^32, which would wrap to 0 in 32-bit arithmetic, and an
  // indices offset of 0xFFFFFFFF plus 12 would wrap to 11; both must still be refused. Six bytes
  // of field indices stay within the original 12, so only the whole-multiple check can object. A
  // count of zero structs passes the size check and fails when the root is fetched.
  const Case cases[] = {
      {"structs past end", GffWriter::kStructCountField, 1000, "Struct accounting is incorrect."},
      {"struct offset past end", GffWriter::kStructOffsetField, size - 11, "Struct accounting is incorrect."},
      {"fields one byte past end", GffWriter::kFieldOffsetField, size - 3 * 12 + 1, "Field accounting is incorrect."},
      {"labels past end", GffWriter::kLabelCountField, 0x10000000, "Label accounting is incorrect."},
      {"field data past end", GffWriter::kFieldDataCountField, size, "Field data accounting is incorrect."},
      {"field indices past end", GffWriter::kFieldIndicesOffsetField, 0xFFFFFFFF,
       "Field indicies accounting is incorrect."},
      {"field indices not whole", GffWriter::kFieldIndicesCountField, 6,
       "Field indicies array is not a multiple of FIELD_INDEX."},
      {"list indices past end", GffWriter::kListIndicesCountField, 1, "List indicies accounting is incorrect."},
      {"no structs", GffWriter::kStructCountField, 0, "Illegal struct index."},
  };
  for (const Case& c : cases) {
    // Starting from the good bytes each time keeps the faults of earlier cases out of this one.
    std::string bytes = good;
    PutU32(bytes, c.field, c.value);
    EXPECT_EQ(OpenError(dir.WriteFile("bad.gff", bytes)), c.message) << c.what;
  }

  // A field array ending exactly at the end of the file passes.
  std::string bytes = good;
  // The three 12-byte entries now overlay whatever ends the file. Opening still succeeds because
  // it checks where sections lie, not what the field entries contain.
  PutU32(bytes, GffWriter::kFieldOffsetField, size - 3 * 12);
  EXPECT_EQ(OpenError(dir.WriteFile("edge.gff", bytes)), "(no error)");

  bytes = good;
  bytes.replace(GffWriter::kVersionField, 4, "V3.3");
  EXPECT_EQ(OpenError(dir.WriteFile("v33.gff", bytes)), "Unrecognized GFF version.");
  bytes = good;
  // The first four bytes are the file type, which the reader accepts whatever it is; only the
  // version after it is checked.
  bytes.replace(0, 4, "\x01\x02\x03\x04");
  EXPECT_EQ(OpenError(dir.WriteFile("type.gff", bytes)), "(no error)");

  bytes = good;
  // The first word of a struct entry is its type, and entry 0 is the root.
  PutU32(bytes, layout.struct_offset, 0);
  EXPECT_EQ(OpenError(dir.WriteFile("root.gff", bytes)), "Unexpected root structure type.");

  EXPECT_EQ(OpenError(dir.Path("missing.gff")), "Failed to open GFF file.");
  // The header takes 56 bytes, so 55 is the longest file that is still too short.
  EXPECT_EQ(OpenError(dir.WriteFile("short.gff", good.substr(0, 55))), "ReadFile( &m_Header ) failed.");
  EXPECT_EQ(OpenError(dir.WriteFile("empty.gff", "")), "ReadFile( &m_Header ) failed.");
}

TEST(GffReader, RawBytesFieldLimits) {
  TempDir dir;
  GffWriter writer;
  writer.AddVoid(0, "Empty", "").AddVoid(0, "GUID", kGuid);
  const std::string good = writer.Build();
  // Raw bytes are stored as a 32-bit length followed by the data, so this is the place of the
  // GUID's length word. Empty takes 4 bytes and GUID 4 + 16, which makes 24 bytes of field data
  // with the GUID's content starting at 8.
  const size_t guid_length = writer.FieldDataOffsetOf(1);

  {
    GffReader reader(dir.WriteFile("good.gff", good));
    // The old content shows that finding an empty field clears the output rather than leaving it
    // alone.
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_TRUE(reader.Root().GetVOID("Empty", bytes));
    EXPECT_TRUE(bytes.empty());
    // The GUID ends exactly at the end of the field data.
    EXPECT_TRUE(reader.Root().GetVOID("GUID", bytes));
  }
  // A length one byte beyond the field data.
  std::string bytes = good;
  // 8 + 17 = 25 is one more than the 24 bytes of field data. The header is untouched, so the
  // reader opens and only the lookup fails.
  PutU32(bytes, guid_length, 17);
  GffReader past(dir.WriteFile("past.gff", bytes));
  std::vector<uint8_t> value;
  EXPECT_FALSE(past.Root().GetVOID("GUID", value));
  // A length whose sum wraps in 32 bits.
  PutU32(bytes, guid_length, 0xFFFFFFFF);
  // 8 + 0xFFFFFFFF is 7 after wrapping, which would look well inside the 24 bytes.
  GffReader wrap(dir.WriteFile("wrap.gff", bytes));
  EXPECT_FALSE(wrap.Root().GetVOID("GUID", value));
  // A data offset beyond the field data.
  bytes = good;
  // A field entry holds type, label index and data word, so + 8 is the offset into the field data.
  PutU32(bytes, writer.FieldEntryOffset(1) + 8, 1000);
  GffReader offset(dir.WriteFile("offset.gff", bytes));
  EXPECT_FALSE(offset.Root().GetVOID("GUID", value));
}

TEST(GffReader, DamagedEntriesMakeLookupsFalseNotErrors) {
  TempDir dir;
  GffWriter writer = Campaign();
  const std::string good = writer.Build();
  GffWriter::Layout layout = writer.GetLayout();
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    const char* label;
  };
  // The file has three labels, three fields and 12 bytes of field indices. Label 99, field 3 and
  // offset 13 therefore lie outside their arrays, yet none of them is seen by the header checks.
  const Case cases[] = {
      {"label index out of range", writer.FieldEntryOffset(1) + 4, 99, "GUID"},
      {"field index out of range", layout.field_indices_offset + 4, 3, "GUID"},
      {"field indices offset out of range", layout.struct_offset + 4, 13, "GUID"},
      // The walk stops at the end of the field indices.
      {"huge field count", layout.struct_offset + 8, 0xFFFFFFFF, "Missing"},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    PutU32(bytes, c.offset, c.value);
    GffReader reader(dir.WriteFile("damaged.gff", bytes));
    std::vector<uint8_t> value;
    GFF_FIELD_ENTRY field;
    EXPECT_FALSE(reader.Root().GetVOID(c.label, value)) << c.what;
    EXPECT_FALSE(reader.Root().FindField(c.label, field)) << c.what;
  }
  // The raising primitives name the fault.
  GffReader reader(dir.WriteFile("good.gff", good));
  // The inner catch checks the text and then rethrows; without the rethrow EXPECT_THROW would see
  // no exception and fail.
  EXPECT_THROW(
      {
        try {
          reader.GetField(3);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Illegal field index.");
          throw;
        }
      },
      std::runtime_error);
  // The members are type, label index and data. Label 7 does not exist among the three, and no
  // file has to be damaged to test it.
  GFF_FIELD_ENTRY bad_label{13, 7, 0};
  try {
    reader.LabelMatches(bad_label, "GUID");
    // Reached only if nothing was raised, which would otherwise let the test pass unnoticed.
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Illegal label index.");
  }
  uint8_t byte;
  // Unlike the two calls above, a read starting past the field data reports false instead of
  // raising.
  EXPECT_FALSE(reader.ReadFieldData(static_cast<uint32_t>(layout.field_data_size) + 1, &byte, 1));
}

// String and list fields, as module descriptions hold them, and how typed
// lookups tell a missing field, another type and damaged data apart.
TEST(GffReader, StringAndListFields) {
  GffWriter writer("IFO ");
  size_t first = writer.AddStruct(8);
  writer.AddString(first, "Mod_Hak", "alpha");
  size_t second = writer.AddStruct(8);
  writer.AddString(second, "Mod_Hak", "");
  writer.AddList(0, "Mod_HakList", {first, second});
  writer.AddList(0, "Empty", {});
  // The structs are numbered 0 for the root, then 1 and 2, so 99 names none of them.
  writer.AddList(0, "BadIndex", {first, 99});
  writer.AddString(0, "Mod_CustomTlk", "custom");
  // AddField stores the number as it is, giving a string, and below it a list, whose offset of
  // 1000 points beyond its section.
  writer.AddField(0, GffWriter::kStringType, "WayPastEnd", 1000);
  writer.AddField(0, GffWriter::kListType, "ListPastEnd", 1000);
  writer.AddField(0, 5, "Number", 7);
  GffReader reader(Bytes(writer.Build()));
  const GffStructRef& root = reader.Root();

  struct StringCase {
    const char* label;
    GffLookup result;
    std::string text;
  };
  const StringCase strings[] = {
      {"Mod_CustomTlk", GffLookup::kFound, "custom"}, {"Missing", GffLookup::kMissing, ""},
      {"Number", GffLookup::kWrongType, ""},          {"Mod_HakList", GffLookup::kWrongType, ""},
      {"WayPastEnd", GffLookup::kDamaged, ""},
  };
  for (const StringCase& c : strings) {
    SCOPED_TRACE(c.label);
    std::string text;
    GFF_FIELD_ENTRY field{};
    EXPECT_EQ(root.GetString(c.label, text, field), c.result);
    // The text is compared only when found; what it holds after any other result is left open.
    if (c.result == GffLookup::kFound) {
      EXPECT_EQ(text, c.text);
    }
    if (c.result == GffLookup::kWrongType) {
      EXPECT_NE(field.Type, GffStructRef::kStringType);
    }
  }

  std::vector<GffStructRef> elements;
  GFF_FIELD_ENTRY field{};
  ASSERT_EQ(root.GetList("Mod_HakList", elements, field), GffLookup::kFound);
  ASSERT_EQ(elements.size(), 2u);
  std::string text = "stale";
  EXPECT_EQ(elements[0].GetString("Mod_Hak", text, field), GffLookup::kFound);
  EXPECT_EQ(text, "alpha");
  // An empty string counts as found, not missing, and must replace the "alpha" left by the
  // previous lookup.
  EXPECT_EQ(elements[1].GetString("Mod_Hak", text, field), GffLookup::kFound);
  EXPECT_EQ(text, "");
  // The vector still holds two elements here, so an empty list has to clear it.
  EXPECT_EQ(root.GetList("Empty", elements, field), GffLookup::kFound);
  EXPECT_TRUE(elements.empty());
  // One bad index damages the whole list, even though its first element is valid.
  EXPECT_EQ(root.GetList("BadIndex", elements, field), GffLookup::kDamaged);
  EXPECT_EQ(root.GetList("ListPastEnd", elements, field), GffLookup::kDamaged);
  EXPECT_EQ(root.GetList("Mod_CustomTlk", elements, field), GffLookup::kWrongType);
  EXPECT_EQ(root.GetList("Missing", elements, field), GffLookup::kMissing);
}

TEST(GffReader, StructWithNoFieldsFindsNothing) {
  TempDir dir;
  // With no fields added, the field, label and data sections are empty, and opening must accept
  // that.
  GffReader reader(GffWriter().WriteTo(dir.Path("bare.gff")));
  GFF_FIELD_ENTRY field;
  EXPECT_FALSE(reader.Root().FindField("GUID", field));
}

}  // namespace
