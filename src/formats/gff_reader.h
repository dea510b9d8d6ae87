// formats/gff_reader.h: GFF V3.2 structured-data files, read in place.
//
// Layout (integers little-endian, unsigned 32-bit; header offsets are
// absolute; the counts of field data, field indices and list indices are
// byte counts):
//   0   header, 56 bytes: file type (not checked), version "V3.2", then
//       StructOffset/Count, FieldOffset/Count, LabelOffset/Count,
//       FieldDataOffset/Count, FieldIndiciesOffset/Count,
//       ListIndiciesOffset/Count
//   struct entry, 12 bytes: type (0xFFFFFFFF for the root), DataOrDataOffset,
//       field count. One field: DataOrDataOffset is its field index; any
//       other count: a byte offset into the field indices, where that many
//       4-byte field indices begin.
//   field entry, 12 bytes: type, LabelIndex, DataOrDataOffset. Raw bytes
//       (type 13): DataOrDataOffset is a byte offset into the field data of
//       a 32-bit length followed by that many bytes.
//   label entry, 16 bytes, zero-padded (16 characters: no terminator).
//
// String fields (type 10, CExoString): DataOrDataOffset is a byte offset into
// the field data of a 32-bit length followed by that many characters. List
// fields (type 15): a byte offset into the list indices of a 32-bit count
// followed by that many 4-byte struct indices.
//
// Construction validates that every section lies inside the file and that
// struct 0 is the root, raising std::runtime_error with the system's
// messages; nothing but the header and the root entry is kept in memory.
// Lookups (FindField, GetVOID, ReadFieldData) never raise: a missing label
// and a damaged file both give false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/mapped_file.h"
#include "platform/file.h"

struct GffHeader {
  char file_type[4];
  char version[4];
  uint32_t StructOffset;
  uint32_t StructCount;
  uint32_t FieldOffset;
  uint32_t FieldCount;
  uint32_t LabelOffset;
  uint32_t LabelCount;
  uint32_t FieldDataOffset;
  uint32_t FieldDataCount;
  uint32_t FieldIndiciesOffset;
  uint32_t FieldIndiciesCount;
  uint32_t ListIndiciesOffset;
  uint32_t ListIndiciesCount;
};
static_assert(sizeof(GffHeader) == 56, "the GFF header is 56 bytes on disk");

struct GFF_STRUCT_ENTRY {
  uint32_t Type;
  uint32_t DataOrDataOffset;
  uint32_t FieldCount;
};
static_assert(sizeof(GFF_STRUCT_ENTRY) == 12, "a GFF struct entry is 12 bytes on disk");

struct GFF_FIELD_ENTRY {
  uint32_t Type;
  uint32_t LabelIndex;
  uint32_t DataOrDataOffset;
};
static_assert(sizeof(GFF_FIELD_ENTRY) == 12, "a GFF field entry is 12 bytes on disk");

struct GFF_LABEL_ENTRY {
  char Name[16];
};
static_assert(sizeof(GFF_LABEL_ENTRY) == 16, "a GFF label is 16 bytes on disk");

using FIELD_INDEX = uint32_t;

class GffReader;

// What a typed lookup found: the field with its data, no field of that
// label, a field of another type (its type then in the field entry), or a
// field whose data does not fit its section.
enum class GffLookup { kFound, kMissing, kWrongType, kDamaged };

// A structure of one reader: the reader and a copy of the struct entry.
// Valid while its reader lives.
class GffStructRef {
 public:
  static constexpr uint32_t kStringType = 10;
  static constexpr uint32_t kVoidType = 13;
  static constexpr uint32_t kStructType = 14;
  static constexpr uint32_t kListType = 15;

  GffStructRef() = default;
  GffStructRef(GffReader* reader, const GFF_STRUCT_ENTRY& entry) : reader_(reader), entry_(entry) {}

  // The reader's FindField on this structure. Never raises.
  bool FindField(std::string_view name, GFF_FIELD_ENTRY& field) const;
  // Reads `length` bytes at the field's DataOrDataOffset + `offset` (false
  // when that sum wraps in 32 bits or the read fails).
  bool ReadFieldBytes(const GFF_FIELD_ENTRY& field, void* buffer, uint32_t length, uint32_t offset) const;
  // True when DataOrDataOffset + offset + length neither wraps in 32 bits
  // nor passes the end of the field data.
  bool FieldRangeFits(const GFF_FIELD_ENTRY& field, uint32_t offset, uint32_t length) const;
  // The bytes of the raw-bytes field `name`; false when it is missing, of
  // another type, or does not fit the field data. `bytes` may have been
  // resized when a late step fails.
  bool GetVOID(std::string_view name, std::vector<uint8_t>& bytes) const;

  // Typed lookups that tell a missing field from one of another type (whose
  // entry is then in `field`) and from damaged data. Never raise.
  GffLookup FindTypedField(std::string_view name, uint32_t type, GFF_FIELD_ENTRY& field) const;
  // The characters of the string field `name`.
  GffLookup GetString(std::string_view name, std::string& text, GFF_FIELD_ENTRY& field) const;
  // The structures of the list field `name`, in list order.
  GffLookup GetList(std::string_view name, std::vector<GffStructRef>& elements, GFF_FIELD_ENTRY& field) const;
  // The bytes of the raw-bytes field `name`.
  GffLookup GetVoidField(std::string_view name, std::vector<uint8_t>& bytes, GFF_FIELD_ENTRY& field) const;

  // Walking a structure field by field (one pass instead of a lookup per
  // label). Never raise; false when the entries lie outside their sections.
  // The field entries of this structure, in stored order.
  bool Fields(std::vector<GFF_FIELD_ENTRY>& fields) const;
  // The structure of a struct field (type 14): its DataOrDataOffset is a
  // struct index.
  bool StructOf(const GFF_FIELD_ENTRY& field, GffStructRef& structure) const;
  // The structures of a list field (type 15), in list order.
  bool ListOf(const GFF_FIELD_ENTRY& field, std::vector<GffStructRef>& elements) const;

  const GFF_STRUCT_ENTRY& Entry() const { return entry_; }

 private:
  GffReader* reader_ = nullptr;
  GFF_STRUCT_ENTRY entry_{};
};

class GffReader {
 public:
  explicit GffReader(const std::string& path);
  // A GFF file held in memory (a resource read out of an archive); the
  // same checks and messages as for a file.
  explicit GffReader(std::vector<uint8_t> bytes);
  GffReader(const GffReader&) = delete;
  GffReader& operator=(const GffReader&) = delete;

  const GffStructRef& Root() const { return root_; }
  const GffHeader& Header() const { return m_Header; }

  // Raise "Illegal struct index." / "Illegal field index." / "Illegal label
  // index." for an index outside its section, or the MappedFile messages.
  GFF_STRUCT_ENTRY GetStruct(uint32_t index);
  GFF_FIELD_ENTRY GetField(uint32_t index);
  bool LabelMatches(const GFF_FIELD_ENTRY& field, std::string_view name);

  // Never raise.
  bool FindField(const GFF_STRUCT_ENTRY& structure, std::string_view name, GFF_FIELD_ENTRY& field);
  bool ReadFieldData(uint32_t data_offset, void* buffer, uint32_t length);
  // The structs of the list at `list_offset` in the list indices; false when
  // the list or a struct index lies outside its section. Never raises.
  bool ReadList(uint32_t list_offset, std::vector<GFF_STRUCT_ENTRY>& structs);
  // The field entries of `structure`, in stored order. Never raises.
  bool ReadStructFields(const GFF_STRUCT_ENTRY& structure, std::vector<GFF_FIELD_ENTRY>& fields);
  // Every label of the file, by label index, in one read (a walker matches
  // label indices instead of label texts). Never raises.
  bool ReadLabels(std::vector<GFF_LABEL_ENTRY>& labels);

 private:
  bool FindFieldOrRaise(const GFF_STRUCT_ENTRY& structure, std::string_view name, GFF_FIELD_ENTRY& field);
  void Validate();

  std::vector<uint8_t> bytes_;  // the file's bytes, for a reader made from memory
  platform::File file_;
  uint32_t file_size_ = 0;
  MappedFile mapped_;
  GffHeader m_Header{};
  GffStructRef root_;
};
