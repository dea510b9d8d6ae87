// Fuzz target: the world file reader over any bytes. A load either builds a
// world or raises WorldFileError (never anything else, never a crash); a
// world that loads is written, and what is written loads again and writes
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "world/world_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string saved;
  try {
    saved = WorldToJson(*ParseWorld(text, "fuzz.json"));
  } catch (const WorldFileError&) {
    return 0;
  }
  try {
    Check(WorldToJson(*ParseWorld(saved, "saved.json")) == saved);
  } catch (const WorldFileError&) {
    Check(false);  // a saved world always loads
  }
  return 0;
}
