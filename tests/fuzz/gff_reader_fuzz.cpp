// Fuzz target: GffReader over any bytes. Opens the file, then looks up the
// raw-bytes field "GUID" and every label the file itself holds (read here
// from the input) with GetVOID on the root and with FindField on the first
// structures. Construction may refuse the file with std::runtime_error;
// GetVOID and FindField never raise, GetStruct and GetField raise only for
// an index outside their section. The typed lookups (strings, lists of
// structures, as module.ifo holds them) never raise either, and their
// results stay inside their sections. A reader made from the same bytes in
// memory accepts or refuses the file alike and finds the same strings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/gff_reader.h"
#include "fuzz_input_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

uint32_t U32At(const uint8_t* data, size_t size, size_t offset) {
  if (offset > size || size - offset < 4) return 0;
  return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
         static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
}

// The first labels of the input's label array (16 bytes each, cut at the
// first NUL), plus "GUID".
std::vector<std::string> LabelsOf(const uint8_t* data, size_t size) {
  std::vector<std::string> labels{"GUID"};
  uint64_t offset = U32At(data, size, 24);
  uint64_t count = std::min<uint64_t>(U32At(data, size, 28), 16);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = offset + 16 * i;
    if (at > size || size - at < 16) break;
    const char* text = reinterpret_cast<const char*>(data + at);
    labels.emplace_back(text, strnlen(text, 16));
  }
  return labels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qrl_fuzz::FuzzInputFile input("gff", ".gff");
  const std::string& path = input.Write(data, size);
  std::vector<std::string> labels = LabelsOf(data, size);
  try {
    GffReader reader(path);
    const GffHeader& header = reader.Header();
    for (const std::string& label : labels) {
      std::vector<uint8_t> bytes;
      if (reader.Root().GetVOID(label, bytes)) {
        // The bytes come out of the field data block.
        Check(bytes.size() <= header.FieldDataCount);
      }
      std::string text;
      GFF_FIELD_ENTRY typed{};
      if (reader.Root().GetString(label, text, typed) == GffLookup::kFound) Check(text.size() <= header.FieldDataCount);
      std::vector<GffStructRef> elements;
      if (reader.Root().GetList(label, elements, typed) == GffLookup::kFound) {
        Check(elements.size() <= header.ListIndiciesCount / 4);
        for (size_t e = 0; e < elements.size() && e < 8; ++e) {
          for (const std::string& inner : labels) elements[e].GetString(inner, text, typed);
        }
      }
      GFF_FIELD_ENTRY field{};
      if (reader.Root().FindField(label, field)) {
        uint8_t word[4];
        reader.Root().ReadFieldBytes(field, word, sizeof word, 0);
        reader.Root().FieldRangeFits(field, 4, 0xFFFFFFFFu);
      }
    }
    uint32_t structs = std::min<uint32_t>(header.StructCount, 8);
    for (uint32_t s = 0; s < structs; ++s) {
      GFF_STRUCT_ENTRY entry = reader.GetStruct(s);
      GffStructRef ref(&reader, entry);
      for (const std::string& label : labels) {
        GFF_FIELD_ENTRY field{};
        ref.FindField(label, field);
        std::vector<uint8_t> bytes;
        ref.GetVOID(label, bytes);
      }
    }
    uint32_t fields = std::min<uint32_t>(header.FieldCount, 16);
    for (uint32_t f = 0; f < fields; ++f) {
      GFF_FIELD_ENTRY field = reader.GetField(f);
      try {
        reader.LabelMatches(field, "GUID");
      } catch (const std::runtime_error&) {
        // "Illegal label index." for a label index outside the labels.
      }
    }
    // One past the end of each array is refused.
    try {
      reader.GetStruct(header.StructCount);
      Check(false);
    } catch (const std::runtime_error&) {
    }
    try {
      reader.GetField(header.FieldCount);
      Check(false);
    } catch (const std::runtime_error&) {
    }
  } catch (const std::runtime_error&) {
    // Refused at construction: the system's error for a damaged file.
  }
  // From memory: the same answer for the same bytes.
  std::string file_error;
  std::string memory_error;
  std::vector<std::string> file_strings;
  std::vector<std::string> memory_strings;
  auto strings = [&](GffReader& reader, std::vector<std::string>& out) {
    for (const std::string& label : labels) {
      std::string text;
      GFF_FIELD_ENTRY field{};
      GffLookup found = reader.Root().GetString(label, text, field);
      out.push_back(std::to_string(static_cast<int>(found)) + ":" + (found == GffLookup::kFound ? text : ""));
    }
  };
  try {
    GffReader reader(path);
    strings(reader, file_strings);
  } catch (const std::runtime_error& error) {
    file_error = error.what();
  }
  try {
    GffReader reader(std::vector<uint8_t>(data, data + size));
    strings(reader, memory_strings);
  } catch (const std::runtime_error& error) {
    memory_error = error.what();
  }
  Check(file_error == memory_error && file_strings == memory_strings);
  return 0;
}
