// support/zip_writer.h: writes zip archives for tests with minizip's own zip
// interface. Header-only, so that only tests linked with minizip (through
// qrl_formats) compile it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

namespace qrl_test {

struct ZipMember {
  std::string name;  // as stored; a name ending in '/' is a directory entry
  std::string data;
  bool deflate = true;
  // When set, the member is written raw and its headers declare this
  // uncompressed size (and the data's real CRC), whatever the data inflates
  // to: a member that lies about its size, small on disk.
  std::optional<uint32_t> declared_size = std::nullopt;
};

// `data` as a raw deflate stream (no zlib header), as zip members hold it.
inline std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

// Writes the members in order to a new archive at `path`. Returns `path`, or
// an empty string when minizip refused.
inline std::string WriteZip(const std::string& path, const std::vector<ZipMember>& members) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return {};
  bool ok = true;
  for (const ZipMember& member : members) {
    zip_fileinfo info{};
    int method = member.deflate ? Z_DEFLATED : 0;
    int level = member.deflate ? Z_DEFAULT_COMPRESSION : 0;
    if (member.declared_size) {
      const std::string stored = member.deflate ? RawDeflate(member.data) : member.data;
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(member.data.data()),
                              static_cast<uInt>(member.data.size()));
      ok = ok && zipOpenNewFileInZip2(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                      level, 1) == ZIP_OK;
      ok = ok && (stored.empty() ||
                  zipWriteInFileInZip(zip, stored.data(), static_cast<unsigned>(stored.size())) == ZIP_OK);
      ok = ok && zipCloseFileInZipRaw(zip, *member.declared_size, crc) == ZIP_OK;
      continue;
    }
    ok = ok && zipOpenNewFileInZip(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level) == ZIP_OK;
    ok = ok && (member.data.empty() ||
                zipWriteInFileInZip(zip, member.data.data(), static_cast<unsigned>(member.data.size())) == ZIP_OK);
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  return ok ? path : std::string();
}

}  // namespace qrl_test
