// platform/directory.h: directory listing, creation and removal.
//
// Listings come in the file system's order, never sorted. A pattern has the
// meaning it has for the Windows directory search, for the four forms the
// system uses:
//   "*.*"            every name
//   "*."             names without a dot
//   "<prefix>*."     names that start with <prefix> and hold no dot
//   "*.<ext>"        names ending in "." <ext>, in any letter case
// "." and ".." are never reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct DirectoryEntry {
  std::string name;        // the entry's own name, no path
  bool is_directory;       // a directory (symbolic links followed)
  bool is_symbolic_link;   // the entry itself is a symbolic link
};

// True when `name` matches `pattern` in the sense above.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// Calls `visit` for each entry of `directory` (resolved with ResolvePath)
// whose name matches `pattern`. Returns false when the directory cannot be
// opened; `visit` is then never called. `visit` returns false to stop early.
bool ListDirectory(const std::string& directory, std::string_view pattern,
                   const std::function<bool(const DirectoryEntry&)>& visit);

// Creates one directory with mode 0700 (the path used exactly, '\\' as '/').
// False if it exists or cannot be made.
bool CreateDirectory(const std::string& path);

// Removes an empty directory (the path used exactly, '\\' as '/'; a trailing
// separator allowed). A symbolic link, even to a directory, is never removed
// or followed. False when it is not empty or cannot go.
bool RemoveDirectory(const std::string& path);

// True when `path` is a directory itself (not a symbolic link to one) owned
// by the user running this process. Shared temporary folders hold other
// users' files; only such directories are ever emptied or removed.
bool IsOwnRealDirectory(const std::string& path);

// A directory of this user's own, opened once and then worked on through
// its descriptor, so that a path swapped for a symbolic link after the open
// cannot redirect what is deleted. Shared temporary folders are written by
// everyone; the clean-up after earlier instances goes through this.
class OwnDirectory {
 public:
  OwnDirectory() = default;
  ~OwnDirectory();
  OwnDirectory(OwnDirectory&& other) noexcept;
  OwnDirectory& operator=(OwnDirectory&& other) noexcept;
  OwnDirectory(const OwnDirectory&) = delete;
  OwnDirectory& operator=(const OwnDirectory&) = delete;

  // Opens the entry `name` of `parent` (the parent resolved as any path,
  // the entry itself with O_NOFOLLOW | O_DIRECTORY) when it is a directory
  // owned by the user running this process. Not open otherwise.
  static OwnDirectory Open(const std::string& parent, const std::string& name);
  bool IsOpen() const { return fd_ >= 0; }

  // Deletes the entries of the opened directory, not recursing: a
  // subdirectory is removed only when it is empty, a symbolic link is
  // removed itself and never followed. Failures are ignored.
  void Empty();

  // Removes the directory from its parent when it is empty and its name
  // there still names it (not a link or another directory put in its place
  // since the open). False otherwise.
  bool Remove();

 private:
  void Close();

  int parent_fd_ = -1;
  int fd_ = -1;
  std::string name_;
};

// The bytes this user may still write on the file system that holds `path`
// (statvfs: free blocks for unprivileged users times the fragment size); the
// empty path is the current directory. False when it cannot be found.
bool AvailableSpace(const std::string& path, uint64_t& bytes);

}  // namespace platform
