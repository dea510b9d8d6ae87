// Fuzz target: TlkReader over any bytes. Opens the table and reads every
// entry's text with GetString, then one index past the end. Construction and
// GetString may raise std::runtime_error (a text outside the file); a text
// is never longer than the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "formats/tlk_reader.h"
#include "fuzz_input_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qrl_fuzz::FuzzInputFile input("tlk", ".tlk");
  const std::string& path = input.Write(data, size);
  try {
    TlkReader reader(path);
    size_t count = reader.EntryCount();
    // Only entries lying wholly inside the file are kept.
    Check(count <= size / sizeof(TlkEntry));
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      try {
        if (reader.GetString(static_cast<uint32_t>(i), text)) Check(text.size() <= size);
      } catch (const std::runtime_error&) {
        // A text lying outside the file.
      }
    }
    Check(!reader.GetString(static_cast<uint32_t>(count), text) && text.empty());
    Check(!reader.GetString(0xFFFFFFFFu, text));
  } catch (const std::runtime_error&) {
    // Refused at construction.
  }
  return 0;
}
