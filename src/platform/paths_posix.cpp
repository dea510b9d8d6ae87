/*
 * Finds the on-disk spelling of a path by trying it as written first, then walking it part by part
 * against directory listings. A directory is listed only for a part whose exact spelling is
 * absent, and nothing is cached between calls.
 */
#include <dirent.h>
#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/winrt.h"

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  // lstat doesn't follow a final link, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

// The first entry of `directory` whose name equals `component` ignoring ASCII
// case, or nothing.
bool FindEntryIgnoringCase(const std::string& directory, std::string_view component, std::string& found) {
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return false;
  bool matched = false;
  while (dirent* entry = ::readdir(listing)) {
    if (winrt::stricmp(entry->d_name, component) == 0) {
      // Copied before closedir, which invalidates the entry. If "Hak" and "hak" both match "HAK",
      // readdir's unsorted order decides.
      found = entry->d_name;
      matched = true;
      break;
    }
  }
  ::closedir(listing);
  return matched;
}

}  // namespace

std::string NormalizeSeparators(std::string_view path) {
  std::string normalized(path);
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  return normalized;
}

std::string ResolvePath(std::string_view path) {
  std::string normalized = NormalizeSeparators(path);
  if (normalized.empty() || Exists(normalized)) return normalized;

  // Walk the components; `resolved` always names an existing prefix. Empty
  // components (a leading '/', "//") and "." / ".." are kept as written.
  std::string resolved;
  size_t start = 0;
  // With data/hak on disk, "Data\HAK" grows `resolved` as "data", "data/", "data/hak".
  while (start <= normalized.size()) {
    size_t end = normalized.find('/', start);
    if (end == std::string::npos) end = normalized.size();
    std::string_view component(normalized.data() + start, end - start);
    if (!component.empty() && component != "." && component != "..") {
      std::string candidate = resolved + std::string(component);
      if (!Exists(candidate)) {
        std::string found;
        if (!FindEntryIgnoringCase(resolved, component, found)) return normalized;
        candidate = resolved + found;
      }
      resolved = std::move(candidate);
    } else {
      resolved += component;
    }
    // Added before the next lookup, so `resolved` is empty only for a relative path's first part,
    // which is searched in ".".
    if (end < normalized.size()) resolved += '/';
    start = end + 1;
  }
  return resolved;
}

}  // namespace platform
