/*
 * Reads GFF structured data from a file or a memory block, checking the header's sections first
 * and then fetching structs, fields and labels as they are asked for. GffReader does the section
 * arithmetic and raises on bad indices in its basic getters; its search and bulk calls turn those
 * errors into false. GffStructRef pairs a reader pointer with a struct entry and builds typed
 * lookups on top. All reads move the one position in mapped_, so a method that needs several
 * consecutive values must take them before it calls another getter.
 */
#include "formats/gff_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

static_assert(std::endian::native == std::endian::little,
              "GFF records are copied as stored: little-endian hosts only");

namespace {

constexpr uint32_t kRootStructType = 0xFFFFFFFF;
// Four characters with no terminator, so it must be compared by length and not as a C string.
constexpr char kVersion[4] = {'V', '3', '.', '2'};

}  // namespace

// mapped_ is built from file_, which relies on file_ being declared before it in the class:
// members are initialized in declaration order.
GffReader::GffReader(const std::string& path)
    : file_(platform::File::OpenRead(path, platform::AccessHint::kRandom)), mapped_(file_) {
  // Windows tries a second time with narrower sharing; sharing modes mean
  // nothing here, so a second attempt could only fail the same way.
  if (!file_) throw std::runtime_error("Failed to open GFF file.");
  mapped_.Attach(file_, true);

  std::optional<uint64_t> size = file_.Size();
  if (!size) throw std::runtime_error("Failed to read file size.");
  file_size_ = static_cast<uint32_t>(*size);
  Validate();
}

// The bytes are moved into the reader before being attached, because mapped_ works on that memory
// for the reader's lifetime; bytes_ must not be resized afterwards.
GffReader::GffReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  // An empty file is read unmapped, and its header read is what fails.
  if (bytes_.empty()) throw std::runtime_error("ReadFile( &m_Header ) failed.");
  mapped_.AttachMemory(bytes_.data(), bytes_.size());
  file_size_ = static_cast<uint32_t>(bytes_.size());
  Validate();
}

// The order matters: the header must be read before any section is checked, and the sections
// checked before GetStruct uses their offsets to fetch the root.
void GffReader::Validate() {
  mapped_.Seek(0, "GFFHeader");
  mapped_.Read(&m_Header, sizeof(m_Header), "&m_Header");
  if (std::memcmp(m_Header.version, kVersion, 4) != 0) throw std::runtime_error("Unrecognized GFF version.");

  const uint64_t s = mapped_.GetSize();
  const GffHeader& h = m_Header;
  // The products are formed in 64 bits. A StructCount of 0x15555556 times 12 is 0x100000008, which
  // would wrap to 8 in 32 bits and slip through. A section that ends exactly at the end of the
  // file is accepted.
  if (uint64_t{h.StructOffset} + uint64_t{12} * h.StructCount > s)
    throw std::runtime_error("Struct accounting is incorrect.");
  if (uint64_t{h.FieldOffset} + uint64_t{12} * h.FieldCount > s)
    throw std::runtime_error("Field accounting is incorrect.");
  if (uint64_t{h.LabelOffset} + uint64_t{16} * h.LabelCount > s)
    throw std::runtime_error("Label accounting is incorrect.");
  // From here on the counts are already in bytes, so nothing is multiplied.
  if (uint64_t{h.FieldDataOffset} + h.FieldDataCount > s)
    throw std::runtime_error("Field data accounting is incorrect.");
  if (uint64_t{h.FieldIndiciesOffset} + h.FieldIndiciesCount > s)
    throw std::runtime_error("Field indicies accounting is incorrect.");
  if (h.FieldIndiciesCount % sizeof(FIELD_INDEX) != 0)
    throw std::runtime_error("Field indicies array is not a multiple of FIELD_INDEX.");
  if (uint64_t{h.ListIndiciesOffset} + h.ListIndiciesCount > s)
    throw std::runtime_error("List indicies accounting is incorrect.");

  // A file with no structs fails here, with "Illegal struct index.".
  GFF_STRUCT_ENTRY root = GetStruct(0);
  if (root.Type != kRootStructType) throw std::runtime_error("Unexpected root structure type.");
  // root_ points back at this reader, which is one reason a reader cannot be copied: the copy's
  // root would refer to the original.
  root_ = GffStructRef(this, root);
}

// Turns an index into an absolute position: with StructOffset 56, struct 3 is read at 3 * 12 + 56
// = 92. The index check together with Validate keeps the entry inside the file.
GFF_STRUCT_ENTRY GffReader::GetStruct(uint32_t index) {
  if (index >= m_Header.StructCount) throw std::runtime_error("Illegal struct index.");
  GFF_STRUCT_ENTRY entry;
  mapped_.Seek(uint64_t{index} * sizeof(GFF_STRUCT_ENTRY) + m_Header.StructOffset,
               "(ULONGLONG) StructIndex * sizeof( GFF_STRUCT_ENTRY ) + m_Header.StructOffset");
  mapped_.Read(&entry, sizeof(entry), "&StructEntry");
  return entry;
}

GFF_FIELD_ENTRY GffReader::GetField(uint32_t index) {
  if (index >= m_Header.FieldCount) throw std::runtime_error("Illegal field index.");
  GFF_FIELD_ENTRY entry;
  mapped_.Seek(uint64_t{index} * sizeof(GFF_FIELD_ENTRY) + m_Header.FieldOffset,
               "(ULONGLONG) FieldIndex * sizeof( GFF_FIELD_ENTRY ) + m_Header.FieldOffset");
  mapped_.Read(&entry, sizeof(entry), "&FieldEntry");
  return entry;
}

bool GffReader::LabelMatches(const GFF_FIELD_ENTRY& field, std::string_view name) {
  if (field.LabelIndex >= m_Header.LabelCount) throw std::runtime_error("Illegal label index.");
  GFF_LABEL_ENTRY label;
  mapped_.Seek(uint64_t{field.LabelIndex} * sizeof(GFF_LABEL_ENTRY) + m_Header.LabelOffset,
               "(ULONGLONG) FieldEntry.LabelIndex * sizeof( GFF_LABEL_ENTRY ) + m_Header.LabelOffset");
  mapped_.Read(&label, sizeof(label), "&LabelEntry");
  // Zero-filled to match the padding on disk: "Tag" becomes 3 letters and 13 zero bytes, so "Tag"
  // does not match "TagX". A longer name is cut to 16 bytes before the comparison.
  char wanted[sizeof(label.Name)] = {};
  std::memcpy(wanted, name.data(), std::min(name.size(), sizeof(wanted)));
  return std::memcmp(wanted, label.Name, sizeof(wanted)) == 0;
}

// Linear search in stored order; the first field with a matching label wins. `field` receives each
// candidate as it is examined, so after false it may hold an entry that did not match. A struct
// with no fields gives false without reading.
bool GffReader::FindFieldOrRaise(const GFF_STRUCT_ENTRY& structure, std::string_view name, GFF_FIELD_ENTRY& field) {
  // A lone field is stored without an index array: DataOrDataOffset is itself the field index, and
  // treating it as an offset would read an unrelated index.
  if (structure.FieldCount == 1) {
    field = GetField(structure.DataOrDataOffset);
    return LabelMatches(field, name);
  }
  for (uint32_t i = 0; i < structure.FieldCount; ++i) {
    // A byte offset within the field indices: with DataOrDataOffset 8, the third index (i = 2) is
    // at 8 + 4 * 2 = 16.
    const uint64_t position = uint64_t{structure.DataOrDataOffset} + uint64_t{4} * i;
    if (position > m_Header.FieldIndiciesCount) throw std::runtime_error("Illegal field indicies index.");
    FIELD_INDEX index;
    mapped_.Seek(m_Header.FieldIndiciesOffset + position,
                 "(ULONGLONG) IndexOffset * sizeof( FIELD_INDEX ) + Struct->DataOrDataOffset + "
                 "m_Header.FieldIndiciesOffset");
    mapped_.Read(&index, sizeof(index), "&FieldIndex");
    field = GetField(index);
    if (LabelMatches(field, name)) return true;
  }
  return false;
}

// Gives damaged data the same answer as a missing label, so callers cannot tell the two apart from
// the result.
bool GffReader::FindField(const GFF_STRUCT_ENTRY& structure, std::string_view name, GFF_FIELD_ENTRY& field) {
  try {
    return FindFieldOrRaise(structure, name, field);
  } catch (const std::runtime_error&) {
    return false;
  }
}

// `data_offset` counts from the start of the field data section, not of the file. The range error
// is raised inside the try so that it ends in the same false as a failed read.
bool GffReader::ReadFieldData(uint32_t data_offset, void* buffer, uint32_t length) {
  try {
    if (data_offset > m_Header.FieldDataCount) throw std::runtime_error("Field data index out of range.");
    mapped_.Seek(uint64_t{m_Header.FieldDataOffset} + data_offset, "FieldDataOffset");
    mapped_.Read(buffer, length, "Buffer");
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool GffStructRef::FindField(std::string_view name, GFF_FIELD_ENTRY& field) const {
  return reader_->FindField(entry_, name, field);
}

bool GffStructRef::ReadFieldBytes(const GFF_FIELD_ENTRY& field, void* buffer, uint32_t length,
                                  uint32_t offset) const {
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand: 0xFFFFFFFE + 4
  // gives 2, which is below 4 and is refused.
  uint32_t start = field.DataOrDataOffset + offset;
  if (start < offset) return false;
  return reader_->ReadFieldData(start, buffer, length);
}

// Both additions are tested for wrapping before the end is compared. For a length-prefixed value
// at 100 with 20 bytes of content, offset 4 gives start 104 and end 124, which fits when the field
// data holds at least 124 bytes.
bool GffStructRef::FieldRangeFits(const GFF_FIELD_ENTRY& field, uint32_t offset, uint32_t length) const {
  uint32_t start = field.DataOrDataOffset + offset;
  if (start < offset) return false;
  uint32_t end = start + length;
  if (end < length) return false;
  return end <= reader_->Header().FieldDataCount;
}

bool GffStructRef::GetVOID(std::string_view name, std::vector<uint8_t>& bytes) const {
  GFF_FIELD_ENTRY field;
  if (!FindField(name, field)) return false;
  if (field.Type != kVoidType) return false;
  uint32_t length;
  if (!ReadFieldBytes(field, &length, sizeof(length), 0)) return false;
  // Must come before the resize: the length is read from the file, and this bounds the allocation
  // by the size of the field data.
  if (!FieldRangeFits(field, sizeof(length), length)) return false;
  bytes.clear();
  try {
    bytes.resize(length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // An empty value is a success; there is nothing to read, and data() of an empty vector may be
  // null.
  if (length == 0) return true;
  return ReadFieldBytes(field, bytes.data(), length, sizeof(length));
}

bool GffReader::ReadList(uint32_t list_offset, std::vector<GFF_STRUCT_ENTRY>& structs) {
  try {
    structs.clear();
    // The count itself must fit before it is read, and this also keeps the subtraction below from
    // going negative.
    const uint64_t count_end = uint64_t{list_offset} + sizeof(uint32_t);
    if (count_end > m_Header.ListIndiciesCount) return false;
    mapped_.Seek(uint64_t{m_Header.ListIndiciesOffset} + list_offset, "ListIndiciesOffset");
    uint32_t count;
    mapped_.Read(&count, sizeof(count), "&ListCount");
    // Bounds the count before memory is allocated for it. With 40 bytes of list indices and a list
    // at 8, count_end is 12, leaving 28 bytes, so at most 7 indices.
    if (uint64_t{count} * sizeof(uint32_t) > m_Header.ListIndiciesCount - count_end) return false;
    std::vector<uint32_t> indices(count);
    // Continues straight after the count without a seek. All indices are copied out first, because
    // GetStruct moves the shared position.
    if (count != 0) mapped_.Read(indices.data(), count * static_cast<uint32_t>(sizeof(uint32_t)), "&ListIndices");
    structs.reserve(count);
    // One bad struct index raises and fails the whole list; `structs` then holds the entries
    // before it.
    for (uint32_t index : indices) structs.push_back(GetStruct(index));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

GffLookup GffStructRef::FindTypedField(std::string_view name, uint32_t type, GFF_FIELD_ENTRY& field) const {
  if (!FindField(name, field)) return GffLookup::kMissing;
  return field.Type == type ? GffLookup::kFound : GffLookup::kWrongType;
}

// `text` is resized only once the stored length is known to fit the field data, so a missing,
// mistyped or oversized field leaves it as it was.
GffLookup GffStructRef::GetString(std::string_view name, std::string& text, GFF_FIELD_ENTRY& field) const {
  GffLookup found = FindTypedField(name, kStringType, field);
  if (found != GffLookup::kFound) return found;
  uint32_t length;
  if (!ReadFieldBytes(field, &length, sizeof(length), 0) || !FieldRangeFits(field, sizeof(length), length))
    return GffLookup::kDamaged;
  text.assign(length, '\0');
  if (length != 0 && !ReadFieldBytes(field, text.data(), length, sizeof(length))) return GffLookup::kDamaged;
  return GffLookup::kFound;
}

GffLookup GffStructRef::GetList(std::string_view name, std::vector<GffStructRef>& elements,
                                GFF_FIELD_ENTRY& field) const {
  GffLookup found = FindTypedField(name, kListType, field);
  if (found != GffLookup::kFound) return found;
  std::vector<GFF_STRUCT_ENTRY> structs;
  if (!reader_->ReadList(field.DataOrDataOffset, structs)) return GffLookup::kDamaged;
  // Cleared only after the list was read, so on any other result the caller's elements are
  // untouched; ListOf clears them first instead.
  elements.clear();
  for (const GFF_STRUCT_ENTRY& entry : structs) elements.emplace_back(reader_, entry);
  return GffLookup::kFound;
}

GffLookup GffStructRef::GetVoidField(std::string_view name, std::vector<uint8_t>& bytes,
                                     GFF_FIELD_ENTRY& field) const {
  GffLookup found = FindTypedField(name, kVoidType, field);
  if (found != GffLookup::kFound) return found;
  // GetVOID finds the field a second time. Label and type have already been settled above, so a
  // false here is reported as damaged data.
  return GetVOID(name, bytes) ? GffLookup::kFound : GffLookup::kDamaged;
}

bool GffReader::ReadStructFields(const GFF_STRUCT_ENTRY& structure, std::vector<GFF_FIELD_ENTRY>& fields) {
  try {
    fields.clear();
    if (structure.FieldCount == 0) return true;
    // The same single-field rule as in FindFieldOrRaise: no index array to read.
    if (structure.FieldCount == 1) {
      fields.push_back(GetField(structure.DataOrDataOffset));
      return true;
    }
    const uint64_t bytes = uint64_t{structure.FieldCount} * sizeof(FIELD_INDEX);
    // The whole index array must fit, 12 bytes for 3 fields. Passing this also means `bytes` fits
    // in 32 bits, so the cast below loses nothing.
    if (uint64_t{structure.DataOrDataOffset} + bytes > m_Header.FieldIndiciesCount) return false;
    std::vector<FIELD_INDEX> indices(structure.FieldCount);
    mapped_.Seek(uint64_t{m_Header.FieldIndiciesOffset} + structure.DataOrDataOffset, "FieldIndiciesOffset");
    mapped_.Read(indices.data(), static_cast<uint32_t>(bytes), "&FieldIndices");
    fields.reserve(indices.size());
    // Runs after the indices are copied out, since each GetField seeks elsewhere; an illegal index
    // ends in false with the earlier entries left in `fields`.
    for (FIELD_INDEX index : indices) fields.push_back(GetField(index));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Labels come back as raw 16-byte records that may lack a terminator, so a reader of Name must
// stop at 16. After a failed read the vector is emptied, so no blank labels are mistaken for real
// ones.
bool GffReader::ReadLabels(std::vector<GFF_LABEL_ENTRY>& labels) {
  try {
    labels.resize(m_Header.LabelCount);
    if (labels.empty()) return true;
    mapped_.Seek(m_Header.LabelOffset, "LabelOffset");
    mapped_.Read(labels.data(), static_cast<uint32_t>(labels.size() * sizeof(GFF_LABEL_ENTRY)), "&Labels");
    return true;
  } catch (const std::runtime_error&) {
    labels.clear();
    return false;
  }
}

// The null test covers a default-constructed reference, which has no reader.
bool GffStructRef::Fields(std::vector<GFF_FIELD_ENTRY>& fields) const {
  return reader_ != nullptr && reader_->ReadStructFields(entry_, fields);
}

// `structure` is assigned only when GetStruct succeeds, so on false it keeps its previous value.
bool GffStructRef::StructOf(const GFF_FIELD_ENTRY& field, GffStructRef& structure) const {
  if (reader_ == nullptr || field.Type != kStructType) return false;
  try {
    structure = GffStructRef(reader_, reader_->GetStruct(field.DataOrDataOffset));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Clears first, so false leaves `elements` empty. The new references share this one's reader and
// are valid only as long as it lives.
bool GffStructRef::ListOf(const GFF_FIELD_ENTRY& field, std::vector<GffStructRef>& elements) const {
  elements.clear();
  if (reader_ == nullptr || field.Type != kListType) return false;
  std::vector<GFF_STRUCT_ENTRY> structs;
  if (!reader_->ReadList(field.DataOrDataOffset, structs)) return false;
  elements.reserve(structs.size());
  for (const GFF_STRUCT_ENTRY& entry : structs) elements.emplace_back(reader_, entry);
  return true;
}
