/*
 * Collects structs, fields, labels and two byte pools in memory, then serializes them into one GFF
 * byte string. The Add methods put variable-length data into a pool and pass its offset to
 * AddField, which records the field, finds its label and hangs it on its struct. Structs refer to
 * each other by index, so a struct must be added before its index can be used. Nothing is placed
 * until GetLayout computes the section offsets from the current contents; Build writes by those
 * offsets, and WriteTo saves the result.
 */
#include "support/gff_writer.h"

#include <cstring>
#include <fstream>

#include "support/erf_writer.h"

namespace qrl_test {

GffWriter::GffWriter(std::string_view file_type) : file_type_(file_type) {
  // Exactly four characters, because Build replaces four bytes with the whole string; another
  // length would shift every later section. "GFF" becomes "GFF ".
  file_type_.resize(4, ' ');
  // Must be the first struct added, so that the root gets index 0.
  AddStruct(kRootType);
}

size_t GffWriter::AddStruct(uint32_t type) {
  structs_.push_back(Struct{type, {}});
  return structs_.size() - 1;
}

// The name is cut to 16 characters before the search, so longer names that agree in their first 16
// share one label, and each label fits its slot in Build.
uint32_t GffWriter::LabelIndex(std::string_view label) {
  std::string name(label.substr(0, kLabelSize));
  for (size_t i = 0; i < labels_.size(); ++i) {
    if (labels_[i] == name) return static_cast<uint32_t>(i);
  }
  labels_.push_back(name);
  return static_cast<uint32_t>(labels_.size() - 1);
}

GffWriter& GffWriter::AddVoid(size_t s, std::string_view label, std::string_view bytes) {
  uint32_t offset = static_cast<uint32_t>(field_data_.size());
  std::string length(4, '\0');
  PutU32(length, 0, static_cast<uint32_t>(bytes.size()));
  field_data_ += length;
  field_data_ += bytes;
  return AddField(s, kVoidType, label, offset);
}

GffWriter& GffWriter::AddString(size_t s, std::string_view label, std::string_view text) {
  uint32_t offset = static_cast<uint32_t>(field_data_.size());
  std::string length(4, '\0');
  PutU32(length, 0, static_cast<uint32_t>(text.size()));
  field_data_ += length;
  field_data_ += text;
  return AddField(s, kStringType, label, offset);
}

// For elements {3, 5} the words are 2, 3, 5: 12 bytes, so the next list starts 12 bytes further
// on. An empty list still writes its zero count.
GffWriter& GffWriter::AddList(size_t s, std::string_view label, const std::vector<size_t>& elements) {
  uint32_t offset = static_cast<uint32_t>(list_indices_.size());
  std::string words(4 * (elements.size() + 1), '\0');
  PutU32(words, 0, static_cast<uint32_t>(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i) PutU32(words, 4 * (i + 1), static_cast<uint32_t>(elements[i]));
  list_indices_ += words;
  return AddField(s, kListType, label, offset);
}

GffWriter& GffWriter::AddFieldData(size_t s, uint32_t type, std::string_view label, std::string_view bytes) {
  uint32_t offset = static_cast<uint32_t>(field_data_.size());
  field_data_ += bytes;
  return AddField(s, type, label, offset);
}

// The length prefix is a single byte here, not a 32-bit word: "abc" is stored as 3, 'a', 'b', 'c'.
GffWriter& GffWriter::AddResRef(size_t s, std::string_view label, std::string_view name) {
  std::string bytes(1, static_cast<char>(name.size()));
  bytes += name;
  return AddFieldData(s, 11, label, bytes);
}

GffWriter& GffWriter::AddLocString(size_t s, std::string_view label, uint32_t strref,
                                   const std::vector<LocalizedText>& texts) {
  std::string body(8, '\0');
  PutU32(body, 0, strref);
  PutU32(body, 4, static_cast<uint32_t>(texts.size()));
  for (const LocalizedText& text : texts) {
    std::string head(8, '\0');
    PutU32(head, 0, text.language);
    PutU32(head, 4, static_cast<uint32_t>(text.text.size()));
    body += head;
    body += text.text;
  }
  std::string bytes(4, '\0');
  // The leading size leaves itself out: a single text "Hi" gives a body of 8 + 8 + 2 = 18, stored
  // in 22 bytes.
  PutU32(bytes, 0, static_cast<uint32_t>(body.size()));
  return AddFieldData(s, 12, label, bytes + body);
}

GffWriter& GffWriter::AddFloat(size_t s, std::string_view label, float value) {
  uint32_t bits = 0;
  // Copies the bit pattern rather than converting the number: 1.0f is stored as 0x3F800000.
  std::memcpy(&bits, &value, sizeof bits);
  return AddField(s, 8, label, bits);
}

GffWriter& GffWriter::AddStructField(size_t s, std::string_view label, size_t inner) {
  return AddField(s, 14, label, static_cast<uint32_t>(inner));
}

GffWriter& GffWriter::AddField(size_t s, uint32_t type, std::string_view label, uint32_t data) {
  fields_.push_back(Field{type, LabelIndex(label), data});
  structs_[s].fields.push_back(static_cast<uint32_t>(fields_.size() - 1));
  return *this;
}

// A root with one 16-byte raw field puts structs at 56, fields at 68, labels at 80, field data at
// 96 (20 bytes with the length) and the end at 116. Any later Add can move these offsets, so ask
// after the last one.
GffWriter::Layout GffWriter::GetLayout() const {
  Layout layout{};
  size_t index_bytes = 0;
  for (const Struct& s : structs_) {
    if (s.fields.size() != 1) index_bytes += 4 * s.fields.size();
  }
  layout.struct_offset = kHeaderSize;
  layout.field_offset = layout.struct_offset + kStructSize * structs_.size();
  layout.label_offset = layout.field_offset + kFieldSize * fields_.size();
  layout.field_data_offset = layout.label_offset + kLabelSize * labels_.size();
  layout.field_data_size = field_data_.size();
  layout.field_indices_offset = layout.field_data_offset + field_data_.size();
  layout.list_indices_offset = layout.field_indices_offset + index_bytes;
  layout.end = layout.list_indices_offset + list_indices_.size();
  return layout;
}

// Meaningful only for a field whose data is an offset into the field data, not an inline value, a
// struct index or a list offset.
size_t GffWriter::FieldDataOffsetOf(size_t i) const { return GetLayout().field_data_offset + fields_[i].data; }

std::string GffWriter::Build() const {
  const Layout layout = GetLayout();
  std::string bytes(layout.end, '\0');
  bytes.replace(0, 4, file_type_);
  bytes.replace(kVersionField, 4, "V3.2");
  auto u32 = [](size_t v) { return static_cast<uint32_t>(v); };
  PutU32(bytes, kStructOffsetField, u32(layout.struct_offset));
  PutU32(bytes, kStructCountField, u32(structs_.size()));
  PutU32(bytes, kFieldOffsetField, u32(layout.field_offset));
  PutU32(bytes, kFieldCountField, u32(fields_.size()));
  PutU32(bytes, kLabelOffsetField, u32(layout.label_offset));
  PutU32(bytes, kLabelCountField, u32(labels_.size()));
  PutU32(bytes, kFieldDataOffsetField, u32(layout.field_data_offset));
  PutU32(bytes, kFieldDataCountField, u32(field_data_.size()));
  PutU32(bytes, kFieldIndicesOffsetField, u32(layout.field_indices_offset));
  PutU32(bytes, kFieldIndicesCountField, u32(layout.list_indices_offset - layout.field_indices_offset));
  PutU32(bytes, kListIndicesOffsetField, u32(layout.list_indices_offset));
  PutU32(bytes, kListIndicesCountField, u32(list_indices_.size()));

  // Advances by the same rule GetLayout used to size the section: structs with 3, 1 and 2 fields
  // store offset 0, a direct field index and offset 12, and the cursor ends at 20.
  size_t index_cursor = 0;
  for (size_t i = 0; i < structs_.size(); ++i) {
    const Struct& s = structs_[i];
    size_t at = layout.struct_offset + kStructSize * i;
    PutU32(bytes, at, s.type);
    if (s.fields.size() == 1) {
      PutU32(bytes, at + 4, s.fields[0]);
    } else {
      PutU32(bytes, at + 4, u32(index_cursor));
      for (uint32_t field : s.fields) {
        PutU32(bytes, layout.field_indices_offset + index_cursor, field);
        index_cursor += 4;
      }
    }
    PutU32(bytes, at + 8, u32(s.fields.size()));
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    size_t at = layout.field_offset + kFieldSize * i;
    PutU32(bytes, at, fields_[i].type);
    PutU32(bytes, at + 4, fields_[i].label_index);
    PutU32(bytes, at + 8, fields_[i].data);
  }
  // Replaces only as many bytes as the label has, so the total length holds and the zeros from the
  // initial fill remain as padding.
  for (size_t i = 0; i < labels_.size(); ++i) bytes.replace(layout.label_offset + kLabelSize * i, labels_[i].size(), labels_[i]);
  bytes.replace(layout.field_data_offset, field_data_.size(), field_data_);
  bytes.replace(layout.list_indices_offset, list_indices_.size(), list_indices_);
  return bytes;
}

std::string GffWriter::WriteTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string bytes = Build();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace qrl_test
