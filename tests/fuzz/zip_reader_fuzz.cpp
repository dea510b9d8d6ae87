// Fuzz target: ZipReader over any bytes. Opens the archive, lists every
// member, opens each one and reads it strictly in order, 4096 bytes at a
// time, then once more out of order (which the reader refuses). Construction
// and the size query of a member whose header cannot be read again may raise
// std::runtime_error; nothing else may raise or crash, and a member never
// yields more bytes than its size. The one-pass reading of the central
// directory must give what minizip's walk gives: the same rows and handles,
// or the same construction error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/zip_reader.h"
#include "fuzz_input_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Bounds the work one input can cause through a member whose stored data
// inflates to far more than the input (the size is read from the archive).
constexpr uint64_t kMaxBytesPerInput = 64u << 20;

// The rows and their handles, or the construction error.
std::string Listing(const std::string& path, ZipDirectoryRead how) {
  try {
    ZipReader reader(path, how);
    std::string out;
    for (uint64_t i = 0; i < reader.GetEncapsulatedFileCount(); ++i) {
      ResRef name;
      ResType type = INVALID_RESTYPE;
      Check(reader.GetEncapsulatedFileEntry(FileIndex(i), name, type));
      FileHandle handle = reader.OpenFileByIndex(FileIndex(i));
      out.append(name.bytes, sizeof(name.bytes));
      out += std::to_string(type.value) + "@" + std::to_string(handle.value) + "\n";
      if (handle) reader.CloseFile(handle);
    }
    return out;
  } catch (const std::runtime_error& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qrl_fuzz::FuzzInputFile input("zip", ".zip");
  const std::string& path = input.Write(data, size);
  Check(Listing(path, ZipDirectoryRead::kOnePass) == Listing(path, ZipDirectoryRead::kMinizipWalk));
  try {
    ZipReader reader(path);
    uint64_t count = reader.GetEncapsulatedFileCount();
    std::vector<uint8_t> buffer(4096);
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
      ResRef name;
      ResType type = INVALID_RESTYPE;
      Check(reader.GetEncapsulatedFileEntry(FileIndex(i), name, type));
      FileHandle handle = reader.OpenFileByIndex(FileIndex(i));
      if (!handle) continue;
      Check(reader.GetEncapsulatedFileType(handle) == type);
      uint32_t member_size = reader.GetEncapsulatedFileSize(handle);
      uint32_t offset = 0;
      while (offset < member_size && total < kMaxBytesPerInput) {
        uint32_t bytes_read = 0;
        if (!reader.ReadEncapsulatedFile(handle, offset, 4096, bytes_read, buffer.data())) break;
        Check(bytes_read <= 4096 && bytes_read <= member_size - offset);
        if (bytes_read == 0) break;
        offset += bytes_read;
        total += bytes_read;
      }
      // Not where the last read ended: refused.
      uint32_t bytes_read = 0;
      Check(!reader.ReadEncapsulatedFile(handle, offset + 1, 16, bytes_read, buffer.data()));
      Check(reader.CloseFile(handle));
      Check(!reader.CloseFile(handle));
    }
    ResRef name;
    ResType type = INVALID_RESTYPE;
    Check(!reader.GetEncapsulatedFileEntry(FileIndex(count), name, type));
    Check(!reader.OpenFileByIndex(FileIndex(count)));
  } catch (const std::runtime_error&) {
    // Refused at construction.
  }
  return 0;
}
