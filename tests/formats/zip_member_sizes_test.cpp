// Zip members of every size read to their end: sizes on both sides of the
// input and copy chunk boundaries, stored and deflated, and random sizes
// checked against zlib's own inflation of the stored bytes.
#include "formats/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

using qrl_test::TempDir;
using qrl_test::WriteZip;
using qrl_test::ZipMember;

// The resource manager copies members out 64 KiB at a time.
constexpr uint32_t kCopyChunk = 65536;

// Text-like data (words of a small alphabet): it deflates well, so that a
// little stored input holds a lot of output, as real tables and scripts do.
std::string WordText(size_t size, uint32_t seed) {
  std::string text;
  text.reserve(size);
  uint32_t state = seed;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    const size_t length = 1 + (state >> 16) % 9;
    for (size_t i = 0; i < length && text.size() < size; ++i) {
      state = state * 1103515245u + 12345u;
      text += static_cast<char>('a' + (state >> 20) % 16);
    }
    if (text.size() < size) text += (state >> 28) == 0 ? '\n' : ' ';
  }
  return text;
}

std::string MemberName(size_t i) { return "m" + std::to_string(i) + ".2da"; }

// The member's data as the resource manager reads it: from offset 0 in
// copy chunks. Stops at the first refused read.
std::string CopyOut(ZipReader& reader, size_t i) {
  FileHandle handle = reader.OpenFile(StringToResRef(std::string_view("m" + std::to_string(i))), RESTYPE_2DA);
  if (!handle.IsValid()) return "(cannot open)";
  const uint32_t size = reader.GetEncapsulatedFileSize(handle);
  std::string out;
  std::vector<char> buffer(kCopyChunk);
  while (out.size() < size) {
    uint32_t got = 0;
    const uint32_t chunk = std::min<uint32_t>(kCopyChunk, size - static_cast<uint32_t>(out.size()));
    if (!reader.ReadEncapsulatedFile(handle, static_cast<uint32_t>(out.size()), chunk, got, buffer.data())) {
      out += "(read refused)";
      break;
    }
    out.append(buffer.data(), got);
  }
  reader.CloseFile(handle);
  return out;
}

// What zlib makes of `stored` (a raw deflate stream) in one call: the
// reference the reader's chunked result must equal.
std::string ZlibInflate(const std::string& stored, size_t size) {
  std::string out(size + 1, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "(zlib refused)";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  stream.avail_in = static_cast<uInt>(stored.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "(zlib: no stream end)";
}

TEST(ZipMemberSizes, EverySizeAroundTheChunkBoundariesIsReadToItsEnd) {
  // Around every multiple of the inflater's 16 KiB input and of the 64 KiB
  // copy chunk up to 256 KiB, plus the sizes that failed in the field.
  std::vector<size_t> sizes = {1, 2, 100, 65539, 65540, 65542, 131076};
  for (size_t boundary = 16384; boundary <= 4 * kCopyChunk; boundary += 16384) {
    for (size_t delta = 0; delta <= 6; ++delta) {
      sizes.push_back(boundary - 3 + delta);
    }
  }
  for (size_t size = 1572900; size <= 1572910; ++size) sizes.push_back(size);

  for (const bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    TempDir dir;
    std::vector<ZipMember> members;
    for (size_t i = 0; i < sizes.size(); ++i) {
      members.push_back({MemberName(i), WordText(sizes[i], static_cast<uint32_t>(i)), deflate});
    }
    ZipReader reader(WriteZip(dir.Path("sizes.zip"), members));
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE("size " + std::to_string(sizes[i]));
      const std::string out = CopyOut(reader, i);
      EXPECT_EQ(out.size(), members[i].data.size());
      EXPECT_TRUE(out == members[i].data);
    }
  }
}

TEST(ZipMemberSizes, RandomSizesGiveWhatZlibGives) {
  const uint32_t seed = 20270104;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> size_of(0, 6 * kCopyChunk);
  TempDir dir;
  std::vector<ZipMember> members;
  std::vector<std::string> expected;
  for (size_t i = 0; i < 200; ++i) {
    const std::string data = WordText(size_of(random), seed + static_cast<uint32_t>(i));
    // The member holds exactly the raw stream that zlib inflates here.
    const std::string stored = qrl_test::RawDeflate(data);
    expected.push_back(ZlibInflate(stored, data.size()));
    members.push_back({MemberName(i), data, true, static_cast<uint32_t>(data.size())});
  }
  ZipReader reader(WriteZip(dir.Path("random.zip"), members));
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE("member " + std::to_string(i) + ", size " + std::to_string(members[i].data.size()));
    ASSERT_EQ(expected[i], members[i].data);
    EXPECT_TRUE(CopyOut(reader, i) == expected[i]);
  }
}

}  // namespace
