#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#elif defined(__APPLE__)
#include <pthread.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/process.h"

namespace platform {
namespace {

int OpenNoFollow(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// True when `fd` is still the file at `path` (not unlinked or replaced).
bool StillAtPath(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

void PauseBriefly() {
  timespec pause{0, 1000000L};  // 1 ms: another process only tests the lock
  ::nanosleep(&pause, nullptr);
}

}  // namespace

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t ThreadId() {
#if defined(__linux__)
  return static_cast<uint32_t>(::syscall(SYS_gettid));
#elif defined(__APPLE__)
  uint64_t id = 0;
  ::pthread_threadid_np(nullptr, &id);
  return static_cast<uint32_t>(id);
#else
  return ProcessId();
#endif
}

std::string TemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string directory = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

InstanceMarker::~InstanceMarker() { Release(); }

InstanceMarker::InstanceMarker(InstanceMarker&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

InstanceMarker& InstanceMarker::operator=(InstanceMarker&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

InstanceMarker InstanceMarker::Create(const std::string& path) {
  // A scanning instance holds a free marker's lock for a moment while it
  // tests it or cleans up after the instance it names; try again for a
  // little while.
  return Take(path, 20);
}

InstanceMarker InstanceMarker::TakeDefunct(const std::string& path) { return Take(path, 1); }

InstanceMarker InstanceMarker::Take(const std::string& path, int attempts) {
  InstanceMarker marker;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int fd = OpenNoFollow(path, O_RDWR | O_CREAT);
    if (fd < 0) return marker;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      ::close(fd);
      return marker;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (StillAtPath(fd, path)) {
        marker.fd_ = fd;
        marker.path_ = path;
        return marker;
      }
      ::close(fd);  // removed while we opened it: make a new one
      continue;
    }
    int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK && error != EINTR) return marker;
    if (attempt + 1 < attempts) PauseBriefly();
  }
  return marker;
}

void InstanceMarker::Release() {
  if (fd_ < 0) return;
  // Unlink while the lock is held, so no other process can take the file
  // for a defunct one between the two steps.
  if (StillAtPath(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool IsInstanceAlive(const std::string& path) {
  int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return !(errno == ENOENT || errno == ELOOP || errno == ENOTDIR);
  bool alive = true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    alive = false;
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return alive;
}

bool RemoveDefunctInstanceMarker(const std::string& path) {
  int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat named {};
    removed = StillAtPath(fd, path) ? ::unlink(path.c_str()) == 0
                                    : ::lstat(path.c_str(), &named) != 0 && errno == ENOENT;
  }
  ::close(fd);
  return removed;
}

}  // namespace platform
