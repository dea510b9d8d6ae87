// input_file.h: how ncsasm and ncsdis read their input file.
//
// Only a regular file is read (a directory, FIFO or device is refused at
// once, platform/file.h), and only up to a size cap, so that neither tool can
// block on its input or read without end.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace ncs_tools {

// Reads all of `path` into `contents`. On failure returns false with the
// reason in `error` ("cannot read '<path>'", then what was wrong).
inline bool ReadInputFile(const std::string& path, uint64_t limit, const char* limit_text, std::string& contents,
                          std::string& error) {
  platform::File::OpenFailure why = platform::File::OpenFailure::kNone;
  platform::File file = platform::File::OpenRead(path, platform::AccessHint::kSequential, &why);
  error = "cannot read '" + path + "'";
  if (!file) {
    if (why == platform::File::OpenFailure::kNotRegular) error += ": not a regular file";
    else if (platform::IsDirectory(path)) error += ": a directory";
    return false;
  }
  std::string read;
  char buffer[65536];
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) {
      error += ": read error";
      return false;
    }
    if (got == 0) break;
    if (read.size() + static_cast<uint64_t>(got) > limit) {
      error += std::string(": larger than ") + limit_text;
      return false;
    }
    read.append(buffer, static_cast<size_t>(got));
  }
  contents = std::move(read);
  error.clear();
  return true;
}

}  // namespace ncs_tools
