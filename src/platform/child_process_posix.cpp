#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/stop_request.h"

namespace platform {

namespace {

// The descriptors open in this process, read before any is changed (the
// listing's own descriptor is left out).
std::vector<int> OpenDescriptors() {
  std::vector<int> descriptors;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return descriptors;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    descriptors.push_back(static_cast<int>(fd));
  }
  ::closedir(listing);
  return descriptors;
}

// Gives each inherited read-only regular file a file description of its own
// at the same offset: reads through a shared description move the offset
// for every process that shares it.
void DetachInheritedFiles() {
  for (int fd : OpenDescriptors()) {
    if (fd <= STDERR_FILENO) continue;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) continue;
    const int descriptor_flags = ::fcntl(fd, F_GETFD);
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const int fresh = ::open(link.c_str(), O_RDONLY | O_CLOEXEC | (flags & O_NONBLOCK));
    if (fresh < 0) continue;
    const int cloexec = descriptor_flags >= 0 && (descriptor_flags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
    if (::dup3(fresh, fd, cloexec) >= 0 && offset >= 0) ::lseek(fd, offset, SEEK_SET);
    ::close(fresh);
  }
}

// Standard input from /dev/null, standard output and error to `path`.
bool RedirectStandardStreams(const std::string& path) {
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int output = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (input < 0 || output < 0) return false;
  const bool done = ::dup2(input, STDIN_FILENO) >= 0 && ::dup2(output, STDOUT_FILENO) >= 0 &&
                    ::dup2(output, STDERR_FILENO) >= 0;
  ::close(input);
  ::close(output);
  return done;
}

int64_t MonotonicMilliseconds() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

struct ChildWatch::Saved {
  sigset_t previous;
};

ChildWatch::ChildWatch() : saved_(new Saved{}) {
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &child_signal, &saved_->previous);
}

ChildWatch::~ChildWatch() {
  ::pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
  delete saved_;
}

uint32_t ChildWatch::Start(const std::string& output_path, const std::function<int()>& work) {
  FlushStandardOutput();
  const pid_t child = ::fork();
  if (child < 0) return 0;
  if (child > 0) return static_cast<uint32_t>(child);

  ::pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
  if (!RedirectStandardStreams(output_path)) ::_exit(71);
  DetachInheritedFiles();
  int status = 70;
  try {
    status = work();
  } catch (...) {
    status = 70;
  }
  FlushStandardOutput();
  ::_exit(status & 0xFF);
}

bool ChildWatch::WaitForAny(uint32_t timeout_ms, ChildEnd& end) {
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  const int64_t deadline = MonotonicMilliseconds() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      end = ChildEnd{};
      end.id = static_cast<uint32_t>(ended);
      end.exited = WIFEXITED(status);
      if (end.exited) end.exit_status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) end.signal_number = WTERMSIG(status);
      return true;
    }
    if (ended < 0 && errno != EINTR) return false;  // no child is left
    if (StopRequested()) return false;
    const int64_t left = deadline - MonotonicMilliseconds();
    if (left <= 0) return false;
    timespec wait {};
    wait.tv_sec = static_cast<time_t>(left / 1000);
    wait.tv_nsec = static_cast<long>((left % 1000) * 1000000);
    // Returns for SIGCHLD, at the time limit, or for a stop signal's handler.
    ::sigtimedwait(&child_signal, nullptr, &wait);
  }
}

void ChildWatch::Kill(uint32_t id) {
  if (id != 0) ::kill(static_cast<pid_t>(id), SIGKILL);
}

}  // namespace platform
