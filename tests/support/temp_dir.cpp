/*
 * Creates a uniquely named directory, fills it on request, and removes the tree in the destructor;
 * ReadFile stands apart and serves any path.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qrl_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qrl_test_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make read-only files and folders; give permissions back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows a symlink and would alter a target that may lie outside this
    // tree. A folder gets its bits before increment descends into it.
    if (!it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view relative) const {
  // Joining an empty name would add a trailing slash.
  return relative.empty() ? path_.string() : (path_ / relative).string();
}

std::string TempDir::WriteFile(std::string_view relative, std::string_view contents) const {
  // `relative` must not be absolute, since joining would then replace path_ altogether.
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

std::string TempDir::MakeDirectory(std::string_view relative) const {
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full);
  return full.string();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  // An empty file makes this insertion set failbit on `contents`, but str() still returns the
  // empty text.
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace qrl_test
