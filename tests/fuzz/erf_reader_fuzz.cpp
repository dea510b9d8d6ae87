// Fuzz target: ErfReader over any bytes. Opens the archive, lists every
// entry, reads every resource the way the resource manager does (in order,
// 4096 bytes at a time) and looks each entry up again by name. Construction
// may refuse the file with std::runtime_error; nothing after it may raise,
// crash, or report more bytes than the entry holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "formats/erf_reader.h"
#include "fuzz_input_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadWhole(ErfReader& reader, FileHandle handle) {
  uint32_t size = reader.GetEncapsulatedFileSize(handle);
  std::vector<uint8_t> buffer(4096);
  uint32_t offset = 0;
  while (offset < size) {
    uint32_t bytes_read = 0;
    if (!reader.ReadEncapsulatedFile(handle, offset, 4096, bytes_read, buffer.data())) return;
    Check(bytes_read <= 4096 && bytes_read <= size - offset);
    if (bytes_read == 0) return;
    offset += bytes_read;
  }
  // At the end: nothing more to read.
  uint32_t bytes_read = 0;
  if (reader.ReadEncapsulatedFile(handle, offset, 4096, bytes_read, buffer.data())) Check(bytes_read == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qrl_fuzz::FuzzInputFile input("erf", ".erf");
  const std::string& path = input.Write(data, size);
  try {
    ErfReader reader(path);
    uint64_t count = reader.GetEncapsulatedFileCount();
    // Every entry takes 48 bytes of the file.
    Check(count <= size / 48);
    for (uint64_t i = 0; i < count; ++i) {
      ResRef name;
      ResType type = INVALID_RESTYPE;
      Check(reader.GetEncapsulatedFileEntry(FileIndex(i), name, type));
      FileHandle handle = reader.OpenFileByIndex(FileIndex(i));
      if (!handle) continue;
      Check(reader.GetEncapsulatedFileType(handle) == type);
      ReadWhole(reader, handle);
      reader.CloseFile(handle);
      FileHandle by_name = reader.OpenFile(name, type);
      Check(by_name.IsValid());
      ReadWhole(reader, by_name);
      reader.CloseFile(by_name);
    }
    ResRef name;
    ResType type = INVALID_RESTYPE;
    Check(!reader.GetEncapsulatedFileEntry(FileIndex(count), name, type));
    Check(!reader.OpenFileByIndex(FileIndex(count)));
  } catch (const std::runtime_error&) {
    // Refused at construction: the system's error for a damaged archive.
  }
  return 0;
}
