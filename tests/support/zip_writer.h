// support/zip_writer.h: writes zip archives for tests with minizip's own zip
// interface. Header-only, so that only tests linked with minizip (through
// qrl_formats) compile it.
#pragma once

#include <string>
#include <vector>

#include <minizip/zip.h>

namespace qrl_test {

struct ZipMember {
  std::string name;  // as stored; a name ending in '/' is a directory entry
  std::string data;
  bool deflate = true;
};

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
    ok = ok && zipOpenNewFileInZip(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level) == ZIP_OK;
    ok = ok && (member.data.empty() ||
                zipWriteInFileInZip(zip, member.data.data(), static_cast<unsigned>(member.data.size())) == ZIP_OK);
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  return ok ? path : std::string();
}

}  // namespace qrl_test
