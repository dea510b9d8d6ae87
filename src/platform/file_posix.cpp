#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/file.h"
#include "platform/file_fault.h"
#include "platform/paths.h"
#include "platform/stop_request.h"

namespace platform {
namespace {

// Configuration files beyond this size are not read (a device or a runaway
// file would otherwise be read forever).
constexpr uint64_t kWholeFileLimit = 256u * 1024u * 1024u;

void ApplyHint(int fd, AccessHint hint) {
#if defined(POSIX_FADV_SEQUENTIAL)
  if (hint == AccessHint::kSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (hint == AccessHint::kRandom) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
#else
  (void)fd;
  (void)hint;
#endif
}

// The fault a test has made (file_fault.h); not armed in a run.
struct FaultState {
  bool armed = false;
  FileFault fault = FileFault::kCreate;
  unsigned successes = 0;
};
FaultState fault_state;

bool FaultHits(FileFault kind) {
  if (fault_state.fault != kind) return false;
  if (fault_state.successes > 0) {
    --fault_state.successes;
    return false;
  }
  return true;
}

// True when a test wants this operation to fail.
inline bool Faulted(FileFault kind) {
  if (fault_state.armed) [[unlikely]]
    return FaultHits(kind);
  return false;
}

// Hands `fd` out as a stream with `mode`; closes it when that fails.
std::FILE* StreamOver(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) ::close(fd);
  return stream;
}

// An open that waits (an existing file to update, a log) and that a signal
// may interrupt.
int OpenWaiting(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR && !StopRequested());
  return fd;
}

int OpenReadOnly(const std::string& path) {
  int fd;
  do {
    // Non-blocking, so that a FIFO without a writer cannot hold the open.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR && !StopRequested());
  return fd;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File File::OpenRead(const std::string& path, AccessHint hint, OpenFailure* why) {
  // The exact path first; the letter case is resolved only when it is not
  // there, so the usual open costs one call.
  std::string normalized = NormalizeSeparators(path);
  int fd = OpenReadOnly(normalized);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    std::string resolved = ResolvePath(normalized);
    if (resolved != normalized) fd = OpenReadOnly(resolved);
  }
  if (why != nullptr) *why = OpenFailure::kCannotOpen;
  if (fd < 0) return File();
  // Only a regular file is read: a directory opens on POSIX but is no file
  // to read, as on Windows; a FIFO, socket or device could block or never
  // end.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return File();
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // A directory is simply no file (it cannot be opened on Windows).
    if (why != nullptr && !S_ISDIR(info.st_mode)) *why = OpenFailure::kNotRegular;
    return File();
  }
  // Reads of a regular file never block; the flag goes for tidiness.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ApplyHint(fd, hint);
  if (why != nullptr) *why = OpenFailure::kNone;
  return File(fd);
}

std::FILE* OpenStream(const std::string& path, StreamMode mode) {
  switch (mode) {
    case StreamMode::kRead:
      return StreamOver(File::OpenRead(path, AccessHint::kSequential).Release(), "r");
    case StreamMode::kUpdate:
      return StreamOver(OpenWaiting(ResolvePath(path), O_RDWR), "r+");
    case StreamMode::kCreate:
      return StreamOver(File::CreateForWrite(path).Release(), "w");
    case StreamMode::kAppend:
      if (Faulted(FileFault::kCreate)) return nullptr;
      return StreamOver(OpenWaiting(ResolvePath(path), O_WRONLY | O_CREAT | O_APPEND), "a");
  }
  return nullptr;
}

File File::CreateForWrite(const std::string& path) {
  if (Faulted(FileFault::kCreate)) return File();
  std::string normalized = NormalizeSeparators(path);
  int fd;
  do {
    fd = ::open(normalized.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? File() : File(fd);
}

int64_t File::Read(void* buffer, size_t length) {
  if (fd_ < 0 || Faulted(FileFault::kRead)) return -1;
  if (length > static_cast<size_t>(std::numeric_limits<ssize_t>::max())) {
    length = static_cast<size_t>(std::numeric_limits<ssize_t>::max());
  }
  for (;;) {
    ssize_t got = ::read(fd_, buffer, length);
    if (got >= 0) return static_cast<int64_t>(got);
    // A read that a stop signal interrupted is not resumed: the run stops.
    if (errno != EINTR || StopRequested()) return -1;
  }
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  if (fd_ < 0 || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
  if (Faulted(FileFault::kRead)) return -1;
  if (length > static_cast<size_t>(std::numeric_limits<ssize_t>::max())) {
    length = static_cast<size_t>(std::numeric_limits<ssize_t>::max());
  }
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool File::WriteAll(const void* data, size_t length) {
  if (fd_ < 0 || Faulted(FileFault::kWrite)) return false;
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t written = ::write(fd_, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool File::Seek(uint64_t offset) {
  if (fd_ < 0 || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::optional<uint64_t> File::Position() const {
  if (fd_ < 0) return std::nullopt;
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return std::nullopt;
  return static_cast<uint64_t>(position);
}

std::optional<uint64_t> File::Size() const {
  if (fd_ < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || info.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);  // never retried: the descriptor is gone either way
    fd_ = -1;
  }
}

ScopedFileFault::ScopedFileFault(FileFault fault, unsigned successes)
    : saved_armed_(fault_state.armed), saved_fault_(fault_state.fault), saved_successes_(fault_state.successes) {
  fault_state = FaultState{true, fault, successes};
}

ScopedFileFault::~ScopedFileFault() { fault_state = FaultState{saved_armed_, saved_fault_, saved_successes_}; }

bool RemoveFile(const std::string& path) {
  std::string normalized = NormalizeSeparators(path);
  struct stat info {};
  if (::lstat(normalized.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return ::unlink(normalized.c_str()) == 0;
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::stat(ResolvePath(path).c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(ResolvePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteWholeFile(const std::string& path, std::string_view contents) {
  File file = File::CreateForWrite(path);
  if (!file || !file.WriteAll(contents.data(), contents.size())) return false;
  file.Close();
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
  File file = File::OpenRead(path, AccessHint::kSequential);
  if (!file) return false;
  std::string read;
  char buffer[16384];
  for (;;) {
    int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    if (read.size() + static_cast<uint64_t>(got) > kWholeFileLimit) return false;
    read.append(buffer, static_cast<size_t>(got));
  }
  contents = std::move(read);
  return true;
}

}  // namespace platform
