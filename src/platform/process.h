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
  // an exclusive lock on it. An invalid marker when that fails; the failure
  // is not reported, as the system does not report it.
  static InstanceMarker Create(const std::string& path);

  bool IsHeld() const { return fd_ >= 0; }

  // Releases the lock and removes the file. Also done at destruction.
  void Release();

 private:
  int fd_ = -1;
  std::string path_;
};

// True when some live process holds the marker at `path`: the lock cannot be
// taken. A missing or unlockable-because-free file means no instance.
bool IsInstanceAlive(const std::string& path);

}  // namespace platform
