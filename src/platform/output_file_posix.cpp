#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/console.h"
#include "platform/file_fault.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/stop_request.h"

namespace platform {
namespace {

// The system's text for `error`, in lower case as it goes in a message.
std::string Reason(int error) {
  std::string text = error == EMFILE || error == ENFILE ? "too many open files" : std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N names ("-" is standard output), or -1 for any other
// path. The descriptor itself is written, not the file reopened: a reopened
// /dev/stdout would start at offset 0 of a file standard output appends to.
int NamedDescriptor(std::string_view path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (path.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return -1;
    int number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      number = number * 10 + (c - '0');
    }
    return number;
  }
  return -1;
}

// A descriptor of our own for the descriptor `fd` the program was given.
File Duplicate(int fd, std::string& reason) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    reason = Reason(errno);
    return File();
  }
  return File::FromDescriptor(copy);
}

// Opens `path`, waiting as long as the open waits (a FIFO for its reader)
// unless a stop signal comes. A FIFO's open arms the stop signals for as
// long as it waits, so that a signal before the run's own guard still ends
// the run with its clean-up.
File OpenUserPath(const std::string& path, int flags, mode_t mode, bool fifo, std::string& reason) {
  std::optional<ConsoleInterruptGuard> interrupts;
  if (fifo) interrupts.emplace();
  for (;;) {
    if (StopRequested()) {
      reason = Reason(EINTR);
      return File();
    }
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return File::FromDescriptor(fd);
    if (errno != EINTR) {
      reason = Reason(errno);
      return File();
    }
  }
}

bool WriteAllOf(File& file, std::string_view contents, std::string& reason) {
  if (file.WriteAll(contents.data(), contents.size())) return true;
  reason = StopRequested() ? Reason(EINTR) : Reason(errno != 0 ? errno : EIO);
  return false;
}

// Closes `file`; a close that fails (a file system that writes late) is a
// failed write.
bool CloseChecked(File file, std::string& reason) {
  if (::close(file.Release()) != 0 && errno != EINTR) {
    reason = Reason(errno);
    return false;
  }
  return true;
}

// Writes `contents` to the open `file` and closes it.
bool WriteAndClose(File file, std::string_view contents, std::string& reason) {
  errno = 0;
  if (!WriteAllOf(file, contents, reason)) return false;
  return CloseChecked(std::move(file), reason);
}

// What a path the user named is now.
struct Target {
  std::string path;  // '\\' made '/'; the letter case as the user wrote it
  bool exists = false;
  struct stat info {};
};

Target Examine(const std::string& path) {
  Target target;
  // Used exactly: a name that differs from an existing one in letter case
  // only is another file to write.
  target.path = NormalizeSeparators(path);
  target.exists = ::stat(target.path.c_str(), &target.info) == 0;
  return target;
}

bool IsDanglingLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The file a rename must replace: where every symbolic link leads.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string result(real);
  std::free(real);
  return result;
}

// A new temporary file beside `target`, with `mode` (less the umask).
File CreateTemporaryBeside(const std::string& target, mode_t mode, std::string& temporary, int& error) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // A hidden name of the target's, short enough for any file system.
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return File::FromDescriptor(fd);
    if (errno != EEXIST && errno != EINTR) break;
  }
  error = errno;
  return File();
}

}  // namespace

bool NamesStandardOutput(std::string_view path) { return NamedDescriptor(path) == STDOUT_FILENO; }

File CreateUserFile(const std::string& path, std::string& reason) {
  if (InjectedFault(FileFault::kCreate)) {
    reason = Reason(EIO);
    return File();
  }
  const int named = NamedDescriptor(path);
  if (named >= 0) return Duplicate(named, reason);
  const Target target = Examine(path);
  if (target.exists && S_ISDIR(target.info.st_mode)) {
    reason = Reason(EISDIR);
    return File();
  }
  if (target.exists && !S_ISREG(target.info.st_mode)) {
    return OpenUserPath(target.path, O_WRONLY, 0, S_ISFIFO(target.info.st_mode), reason);
  }
  return OpenUserPath(target.path, O_WRONLY | O_CREAT | O_TRUNC, 0666, false, reason);
}

bool ReplaceUserFile(const std::string& path, std::string_view contents, std::string& reason) {
  if (InjectedFault(FileFault::kCreate)) {
    reason = Reason(EIO);
    return false;
  }
  const int named = NamedDescriptor(path);
  if (named == STDOUT_FILENO) {
    // In its place among the messages: after everything written before.
    if (WriteStandardOutput(contents.data(), contents.size())) return true;
    reason = StandardOutputFailed() ? StandardOutputError() : Reason(EINTR);
    return false;
  }
  if (named >= 0) {
    File file = Duplicate(named, reason);
    return file && WriteAndClose(std::move(file), contents, reason);
  }
  const Target target = Examine(path);
  if (target.exists && S_ISDIR(target.info.st_mode)) {
    reason = Reason(EISDIR);
    return false;
  }
  if (target.exists && !S_ISREG(target.info.st_mode)) {
    File file = OpenUserPath(target.path, O_WRONLY, 0, S_ISFIFO(target.info.st_mode), reason);
    return file && WriteAndClose(std::move(file), contents, reason);
  }
  if (!target.exists && IsDanglingLink(target.path)) {
    // The link names a file still to be made: it is made through the link.
    File file = OpenUserPath(target.path, O_WRONLY | O_CREAT | O_TRUNC, 0666, false, reason);
    return file && WriteAndClose(std::move(file), contents, reason);
  }

  const std::string real = target.exists ? RealPath(target.path) : target.path;
  const mode_t mode = target.exists ? (target.info.st_mode & 07777) : 0666;
  std::string temporary;
  int error = 0;
  File file = CreateTemporaryBeside(real, mode, temporary, error);
  if (!file) {
    reason = Reason(error);
    // A folder the program may not write in, holding a file it may write:
    // the file is written in place, as it can be.
    if (!target.exists || (error != EACCES && error != EPERM)) return false;
    file = OpenUserPath(real, O_WRONLY | O_TRUNC, 0, false, reason);
    return file && WriteAndClose(std::move(file), contents, reason);
  }
  if (target.exists) {
    // The replacement is the old file's in all it can be: owner, group and
    // mode (which the umask cut on creation).
    // (An owner not ours to give leaves the new file the program's.)
    (void)!::fchown(file.NativeHandle(), target.info.st_uid, target.info.st_gid);
    ::fchmod(file.NativeHandle(), mode);
  }
  errno = 0;
  bool written = WriteAllOf(file, contents, reason);
  if (written && ::fsync(file.NativeHandle()) != 0 && errno != EINVAL) {
    reason = Reason(errno);
    written = false;
  }
  if (written) {
    written = CloseChecked(std::move(file), reason);
  } else {
    file.Close();
  }
  if (written && ::rename(temporary.c_str(), real.c_str()) != 0) {
    reason = Reason(errno);
    written = false;
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

bool NameSameFile(const std::string& first, const std::string& second) {
  if (NamedDescriptor(first) >= 0 || NamedDescriptor(second) >= 0) return false;
  const Target a = Examine(first);
  const Target b = Examine(second);
  if (a.exists != b.exists) return false;
  if (a.exists) {
    return S_ISREG(a.info.st_mode) && a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino;
  }
  // Neither is there yet: the same place, however it is written.
  std::error_code error;
  auto place = [&error](const std::string& path) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error).lexically_normal();
  };
  const std::filesystem::path place_a = place(a.path);
  const std::filesystem::path place_b = place(b.path);
  return error ? a.path == b.path : place_a == place_b;
}

}  // namespace platform
