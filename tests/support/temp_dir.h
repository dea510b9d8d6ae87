// support/temp_dir.h: a fresh directory for one test, removed with all its
// contents when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qrl_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as a string.
  std::string Path(std::string_view relative = {}) const;

  // Writes `contents` to path() / relative, creating parent directories.
  // Returns the full path.
  std::string WriteFile(std::string_view relative, std::string_view contents) const;
  // Creates path() / relative and its parents. Returns the full path.
  std::string MakeDirectory(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// The whole contents of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace qrl_test
