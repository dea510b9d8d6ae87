// base/byte_order.h: fixed-width numbers in byte buffers, in a stated
// byte order. Every reader and writer of a file format goes through these:
// NCS scripts are big-endian (the BE forms), the game's archives and tables
// little-endian (the LE forms).
//
// Decode* read from `p`, which must hold the whole width (callers check the
// bounds); Append* add the bytes to the end of `out`.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace byte_order {

inline uint16_t DecodeFixed16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t DecodeFixed32BE(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  return value;
}

inline int32_t DecodeSigned32BE(const uint8_t* p) { return static_cast<int32_t>(DecodeFixed32BE(p)); }

inline uint16_t DecodeFixed16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t DecodeFixed32LE(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

inline void EncodeFixed32BE(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

inline void AppendFixed8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }

inline void AppendFixed16BE(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

inline void AppendFixed32BE(std::vector<uint8_t>& out, uint32_t value) {
  const size_t at = out.size();
  out.resize(at + 4);
  EncodeFixed32BE(out.data() + at, value);
}

}  // namespace byte_order
