// platform/process.h: process and thread identities, temporary files folder,
// and the marker that tells other instances this process is alive.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// getpid() and gettid(), as unsigned 32-bit numbers.
uint32_t ProcessId();
uint32_t ThreadId();

// The folder for temporary files, ending in '/': $TMPDIR when it is set and
// absolute, else "/tmp/".
std::string TemporaryDirectory();

// A marker that exists exactly as long as the process that created it lives,
// however it ends (crash and SIGKILL included): an flock'ed lock file. Other
// processes ask IsInstanceAlive with the same path.
class InstanceMarker {
 public:
  InstanceMarker() = default;
  ~InstanceMarker();
  InstanceMarker(InstanceMarker&& other) noexcept;
  InstanceMarker& operator=(InstanceMarker&& other) noexcept;
  InstanceMarker(const InstanceMarker&) = delete;
  InstanceMarker& operator=(const InstanceMarker&) = delete;

  // Creates (mode 0600, O_NOFOLLOW) or reuses the file at `path` and holds
  // an exclusive lock on it. A file that is not a regular file of this user
  // is not reused. An invalid marker when that fails; the failure is not
  // reported, as the system does not report it.
  static InstanceMarker Create(const std::string& path);

  // The marker of an instance that is gone, taken in one attempt without
  // waiting (the file is made when it is missing): while it is held, no new
  // instance can claim the name, so the instance's directory can be cleaned
  // up. Invalid when a live process holds it or it cannot be had (a link,
  // another user's file); the instance then counts as alive. Release
  // removes the file.
  static InstanceMarker TakeDefunct(const std::string& path);

  bool IsHeld() const { return fd_ >= 0; }

  // Releases the lock and removes the file. Also done at destruction.
  void Release();

 private:
  static InstanceMarker Take(const std::string& path, int attempts);

  int fd_ = -1;
  std::string path_;
};

// True when some live process holds the marker at `path`: the lock cannot be
// taken. A missing file, or one whose lock is free, means no instance. When
// the answer cannot be found (the file exists but cannot be opened or
// locked), the instance counts as alive, so that nothing of it is removed.
bool IsInstanceAlive(const std::string& path);

// Removes the marker file at `path` of an instance that is gone, holding its
// lock while the file is unlinked, so that an instance starting with the same
// name at that moment keeps its marker (its Create sees the file vanish and
// makes a new one). Returns true when no marker is left at `path`, false when
// a live process holds it or it could not be removed.
bool RemoveDefunctInstanceMarker(const std::string& path);

}  // namespace platform
