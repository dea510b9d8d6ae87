/*
 * Lists, creates and removes directories over POSIX calls, and reports free space. A listing
 * resolves its path, drops names that fail the pattern, and asks for an entry's status only when
 * readdir does not settle its kind. The path-based removal checks the entry with lstat first, so a
 * link does not pass for the directory behind it. OwnDirectory instead keeps two descriptors,
 * parent and directory, from Open until Close or a move; Empty and Remove work relative to them,
 * so the path is not looked up again. Empty has to run before Remove when the directory still
 * holds entries.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/paths.h"

namespace platform {
namespace {

// Independent of the locale; bytes outside A to Z, those of UTF-8 sequences included, pass
// unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// '*' any run, '?' one character, everything else equal ignoring ASCII case.
bool WildcardMatch(std::string_view name, std::string_view pattern) {
  // Only the last '*' is remembered: star is its place in the pattern, resume the place in the
  // name where its run currently ends.
  size_t n = 0;
  size_t p = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Mismatch after a '*': its run grows by one character and the rest of the pattern is tried
      // again. "abcbd" against "a*bd" fails at 'c', goes back, and matches once the run is "bc".
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so whatever pattern remains must be nothing but '*'.
  return p == pattern.size();
}

// Path without trailing separators, so that lstat looks at a link itself.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The size test keeps the root: "/" stays "/", while "a/b//" becomes "a/b".
  return path;
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == "*.") {
    // "<prefix>*.": the prefix, then anything without a dot.
    std::string_view prefix = pattern.substr(0, pattern.size() - 2);
    // The size test comes before the comparison so that a short name cannot match a longer prefix.
    // "AB*." takes "abc" by comparing "ab" with "AB", and refuses "a" and "abc.d".
    return name.find('.') == std::string_view::npos && name.size() >= prefix.size() &&
           WildcardMatch(name.substr(0, prefix.size()), prefix);
  }
  if (pattern.size() > 2 && pattern.substr(0, 2) == "*." &&
      pattern.find_first_of("*?", 2) == std::string_view::npos) {
    // The dot stays in the suffix: "*.txt" takes "A.TXT" but not "atxt".
    std::string_view suffix = pattern.substr(1);  // ".<ext>"
    return name.size() >= suffix.size() && EqualsIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
  }
  return WildcardMatch(name, pattern);
}

bool ListDirectory(const std::string& directory, std::string_view pattern,
                   const std::function<bool(const DirectoryEntry&)>& visit) {
  DIR* listing = ::opendir(ResolvePath(directory).c_str());
  if (listing == nullptr) return false;
  // Borrowed from the listing, which closes it in closedir; it must not be closed separately.
  int directory_fd = ::dirfd(listing);
  while (dirent* found = ::readdir(listing)) {
    std::string_view name(found->d_name);
    if (name == "." || name == ".." || !MatchesPattern(name, pattern)) continue;
    DirectoryEntry entry{std::string(name), false, false};
#if defined(DT_DIR)
    // Most file systems report the kind in the entry itself.
    if (found->d_type != DT_UNKNOWN && found->d_type != DT_LNK) {
      entry.is_directory = found->d_type == DT_DIR;
      if (!visit(entry)) break;
      continue;
    }
#endif
    // Reached for links and for kinds the file system does not report. If the status cannot be
    // read, the entry is still visited, with both flags false.
    struct stat info {};
    if (::fstatat(directory_fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_symbolic_link = S_ISLNK(info.st_mode);
      entry.is_directory = S_ISDIR(info.st_mode);
      // The second call follows the link to learn about its target; a dangling link keeps
      // is_directory false.
      if (entry.is_symbolic_link && ::fstatat(directory_fd, found->d_name, &info, 0) == 0) {
        entry.is_directory = S_ISDIR(info.st_mode);
      }
    }
    if (!visit(entry)) break;
  }
  ::closedir(listing);
  // An early stop by visit also counts as success.
  return true;
}

bool CreateDirectory(const std::string& path) {
  return ::mkdir(NormalizeSeparators(path).c_str(), 0700) == 0;
}

bool RemoveDirectory(const std::string& path) {
  std::string normalized = WithoutTrailingSeparators(NormalizeSeparators(path));
  // rmdir("link/") would act on the link's target; remove only a real directory.
  struct stat info {};
  if (::lstat(normalized.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return ::rmdir(normalized.c_str()) == 0;
}

bool IsOwnRealDirectory(const std::string& path) {
  std::string normalized = WithoutTrailingSeparators(NormalizeSeparators(path));
  struct stat info {};
  return ::lstat(normalized.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

OwnDirectory::~OwnDirectory() { Close(); }

OwnDirectory::OwnDirectory(OwnDirectory&& other) noexcept
    : parent_fd_(other.parent_fd_), fd_(other.fd_), name_(std::move(other.name_)) {
  // The source must give up both numbers, or its destructor would close descriptors that now
  // belong to this object.
  other.parent_fd_ = -1;
  other.fd_ = -1;
}

OwnDirectory& OwnDirectory::operator=(OwnDirectory&& other) noexcept {
  if (this != &other) {
    Close();
    parent_fd_ = other.parent_fd_;
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.parent_fd_ = -1;
    other.fd_ = -1;
  }
  return *this;
}

void OwnDirectory::Close() {
  if (fd_ >= 0) ::close(fd_);
  if (parent_fd_ >= 0) ::close(parent_fd_);
  fd_ = -1;
  parent_fd_ = -1;
}

OwnDirectory OwnDirectory::Open(const std::string& parent, const std::string& name) {
  OwnDirectory directory;
  // O_NOFOLLOW guards only the last component, so the name must be a single one; a '/' would let a
  // link earlier in it be followed.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return directory;
  std::string parent_path = parent.empty() ? std::string(".") : ResolvePath(parent);
  int parent_fd = ::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return directory;
  int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  // The owner is read from the open descriptor, so the answer concerns the very directory that
  // will be worked on.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    if (fd >= 0) ::close(fd);
    ::close(parent_fd);
    return directory;
  }
  directory.parent_fd_ = parent_fd;
  directory.fd_ = fd;
  directory.name_ = name;
  return directory;
}

void OwnDirectory::Empty() {
  if (fd_ < 0) return;
  // The listing gets a descriptor of its own (closedir closes it); entries
  // are collected first, as removing them while reading may skip some.
  int listing_fd = ::dup(fd_);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  // A duplicated descriptor shares its read position with fd_, hence the rewinddir below: without
  // it a second call would start where the first one ended.
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (dirent* found = ::readdir(listing)) {
    std::string_view name(found->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    struct stat info {};
    // An entry that has vanished since the listing is skipped.
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ::unlinkat(fd_, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
  }
}

bool OwnDirectory::Remove() {
  if (fd_ < 0) return false;
  struct stat opened {};
  struct stat named {};
  // Device and inode together identify a directory, so equal pairs show that the name still leads
  // to the opened one.
  if (::fstat(fd_, &opened) != 0 || ::fstatat(parent_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(named.st_mode) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return false;
  return ::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR) == 0;
}

bool AvailableSpace(const std::string& path, uint64_t& bytes) {
  struct statvfs info {};
  std::string normalized = path.empty() ? std::string(".") : NormalizeSeparators(path);
  if (::statvfs(normalized.c_str(), &info) != 0) return false;
  // Both factors are widened before multiplying, so narrower fields cannot overflow: 1000 blocks
  // of 4096 give 4096000 bytes.
  bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

}  // namespace platform
