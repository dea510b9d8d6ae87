// script_host/short_bytes.h: copies and comparisons of short byte strings
// (the pieces of a call record, a call's argument tags), inlined. For them
// a call to memcpy or memcmp costs more than the work: these move 32, 16,
// 8, 4 or 2 bytes at a time, the last move ending where the bytes end (it
// may overlap the one before). Nothing outside the bytes is read or
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Copies `piece` to `to` and gives the end of the copy.
[[gnu::always_inline]] inline char* CopyShort(char* to, std::string_view piece) {
  const char* from = piece.data();
  const size_t length = piece.size();
  const auto copy = [&]<size_t N>(size_t at) { std::memcpy(to + at, from + at, N); };
  if (length >= 16) {
    if (length > 32) {
      for (size_t i = 0; i + 32 < length; i += 32) copy.operator()<32>(i);
      copy.operator()<32>(length - 32);
    } else {
      copy.operator()<16>(0);
      copy.operator()<16>(length - 16);
    }
  } else if (length >= 8) {
    copy.operator()<8>(0);
    copy.operator()<8>(length - 8);
  } else if (length >= 4) {
    copy.operator()<4>(0);
    copy.operator()<4>(length - 4);
  } else if (length != 0) {
    // The first, the middle and the last byte: all of one to three.
    to[0] = from[0];
    to[length / 2] = from[length / 2];
    to[length - 1] = from[length - 1];
  }
  return to + length;
}

// Whether the n bytes at a and at b are the same.
[[gnu::always_inline]] inline bool SameShortBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  const auto same = [a, b]<typename Word>(size_t at, Word) {
    Word x;
    Word y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!same(i, uint64_t{})) return false;
    }
    return same(n - 8, uint64_t{});
  }
  if (n >= 4) return same(0, uint32_t{}) && same(n - 4, uint32_t{});
  if (n >= 2) return same(0, uint16_t{}) && same(n - 2, uint16_t{});
  return n == 0 || a[0] == b[0];
}
