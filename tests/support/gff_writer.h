// support/gff_writer.h: builds GFF V3.2 files in memory for tests (campaign
// descriptors, module descriptions and broken variants of them).
//
// Layout written (all integers little-endian, unsigned 32-bit):
//   0    header, 56 bytes: file type, "V3.2", then offset/count pairs for
//        structs, fields, labels, field data, field indices, list indices
//        (counts of the last three in bytes)
//   then the sections in that order, back to back:
//        structs (12 bytes: type, DataOrDataOffset, field count),
//        fields (12 bytes: type, label index, DataOrDataOffset),
//        labels (16 bytes, zero-padded), field data, field indices
//        (4 bytes each), list indices
// A string field (type 10) stores a 32-bit length and the characters in the
// field data; a list field (type 15) stores the byte offset, in the list
// indices, of a 32-bit count followed by that many struct indices.
// A struct with one field stores that field's index; any other count stores
// the byte offset of its run of field indices. A raw-bytes field (type 13)
// stores a 32-bit length and the bytes in the field data. Labels are shared
// between fields with equal names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrl_test {

class GffWriter {
 public:
  static constexpr size_t kHeaderSize = 56;
  static constexpr size_t kStructSize = 12;
  static constexpr size_t kFieldSize = 12;
  static constexpr size_t kLabelSize = 16;
  static constexpr uint32_t kRootType = 0xFFFFFFFF;
  static constexpr uint32_t kStringType = 10;
  static constexpr uint32_t kVoidType = 13;
  static constexpr uint32_t kListType = 15;

  // Header field offsets, for patching built bytes with PutU32.
  static constexpr size_t kVersionField = 4;
  static constexpr size_t kStructOffsetField = 8;
  static constexpr size_t kStructCountField = 12;
  static constexpr size_t kFieldOffsetField = 16;
  static constexpr size_t kFieldCountField = 20;
  static constexpr size_t kLabelOffsetField = 24;
  static constexpr size_t kLabelCountField = 28;
  static constexpr size_t kFieldDataOffsetField = 32;
  static constexpr size_t kFieldDataCountField = 36;
  static constexpr size_t kFieldIndicesOffsetField = 40;
  static constexpr size_t kFieldIndicesCountField = 44;
  static constexpr size_t kListIndicesOffsetField = 48;
  static constexpr size_t kListIndicesCountField = 52;

  // Struct 0, the root, is made here with type 0xFFFFFFFF.
  explicit GffWriter(std::string_view file_type = "CAM ");

  // Adds a struct and returns its index.
  size_t AddStruct(uint32_t type);
  // Adds a raw-bytes field to struct `s`.
  GffWriter& AddVoid(size_t s, std::string_view label, std::string_view bytes);
  // Adds a string field to struct `s`.
  GffWriter& AddString(size_t s, std::string_view label, std::string_view text);
  // Adds a list field to struct `s` holding the structs `elements`.
  GffWriter& AddList(size_t s, std::string_view label, const std::vector<size_t>& elements);
  // Adds a resource name field (type 11) to struct `s`.
  GffWriter& AddResRef(size_t s, std::string_view label, std::string_view name);
  // Adds a localized string (type 12): a string reference (0xFFFFFFFF for
  // none) and (language id, text) pairs.
  struct LocalizedText {
    uint32_t language;
    std::string text;
  };
  GffWriter& AddLocString(size_t s, std::string_view label, uint32_t strref,
                          const std::vector<LocalizedText>& texts = {});
  // Adds a float field (type 8).
  GffWriter& AddFloat(size_t s, std::string_view label, float value);
  // Adds a struct field (type 14) holding the struct `inner`.
  GffWriter& AddStructField(size_t s, std::string_view label, size_t inner);
  // Adds a field of `type` whose data is `bytes` in the field data, as given.
  GffWriter& AddFieldData(size_t s, uint32_t type, std::string_view label, std::string_view bytes);
  // Adds a field whose DataOrDataOffset is `data` as given (scalar types,
  // or a hand-made offset into the field data).
  GffWriter& AddField(size_t s, uint32_t type, std::string_view label, uint32_t data);

  struct Layout {
    size_t struct_offset, field_offset, label_offset, field_data_offset, field_indices_offset,
        list_indices_offset, end;
    size_t field_data_size;
  };
  Layout GetLayout() const;
  // Offset of field i's 12-byte entry, and of the field data of a raw-bytes
  // field i (its length word), in the built file.
  size_t FieldEntryOffset(size_t i) const { return GetLayout().field_offset + kFieldSize * i; }
  size_t FieldDataOffsetOf(size_t i) const;

  std::string Build() const;
  std::string WriteTo(const std::string& path) const;

 private:
  struct Field {
    uint32_t type;
    uint32_t label_index;
    uint32_t data;  // a given value, or the offset into field_data_
  };
  struct Struct {
    uint32_t type;
    std::vector<uint32_t> fields;
  };
  uint32_t LabelIndex(std::string_view label);

  std::string file_type_;
  std::vector<Struct> structs_;
  std::vector<Field> fields_;
  std::vector<std::string> labels_;
  std::string field_data_;
  std::string list_indices_;
};

}  // namespace qrl_test
