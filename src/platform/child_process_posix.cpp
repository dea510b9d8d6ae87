#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

namespace {

// What a worker sends back for one item: one write below PIPE_BUF, so that
// the reports of several workers never interleave.
struct ItemReport {
  uint64_t item;
  ChildEnd end;
};
static_assert(sizeof(ItemReport) < PIPE_BUF);

bool WriteWhole(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// A worker of the pool: takes item numbers from `queue` until it is empty
// or a stop is asked for, runs each in a child and reports its end.
[[noreturn]] void RunWorker(int queue, int reports, const ChildItems& items) {
  ChildWatch watch;
  bool stopped = false;
  while (!stopped && !StopRequested()) {
    uint64_t item = 0;
    const ssize_t got = ::read(queue, &item, sizeof item);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof item)) break;  // the queue is empty
    ItemReport report{item, ChildEnd{}};
    const int64_t started = MonotonicMilliseconds();
    const uint32_t id = items.prepare(item) ? watch.Start(items.output_path(item), [&] { return items.work(item); }) : 0;
    if (id == 0) {
      report.end.started = false;
    } else {
      const int64_t limit = items.limit_ms(item);
      bool killed = false;
      for (;;) {
        const int64_t spent = MonotonicMilliseconds() - started;
        const uint32_t wait = killed ? 1000 : static_cast<uint32_t>(std::max<int64_t>(0, limit - spent));
        ChildEnd end;
        if (watch.WaitForAny(wait, end)) {
          if (end.id != id) continue;
          report.end = end;
          break;
        }
        if (StopRequested()) {
          stopped = true;
          // Forgotten, or every wait would return at once; the worker ends
          // after this item.
          ClearStopRequest();
        }
        if (!killed && (stopped || spent >= limit)) {
          ChildWatch::Kill(id);
          killed = true;
        }
      }
      report.end.timed_out = killed && !stopped;
      report.end.stopped = killed && stopped;
    }
    report.end.elapsed_ms = static_cast<uint32_t>(MonotonicMilliseconds() - started);
    if (!WriteWhole(reports, &report, sizeof report)) break;
  }
  ::_exit(0);
}

}  // namespace

void RunInChildren(size_t count, unsigned workers, const ChildItems& items,
                   const std::function<void(size_t, const ChildEnd&)>& done) {
  if (count == 0) return;
  int queue[2];
  int reports[2];
  if (::pipe2(queue, O_CLOEXEC) != 0) return;
  if (::pipe2(reports, O_CLOEXEC) != 0) {
    ::close(queue[0]);
    ::close(queue[1]);
    return;
  }
  // The whole queue is written before any worker starts; a pipe holds far
  // more than a suite's item numbers, and a larger queue is fed as it goes.
  ::fcntl(queue[1], F_SETFL, O_NONBLOCK);
  size_t queued = 0;
  auto feed = [&] {
    while (queued < count) {
      const uint64_t item = queued;
      const ssize_t written = ::write(queue[1], &item, sizeof item);
      if (written != static_cast<ssize_t>(sizeof item)) break;
      ++queued;
    }
    if (queued == count && queue[1] >= 0) {
      ::close(queue[1]);
      queue[1] = -1;
    }
  };
  feed();
  workers = static_cast<unsigned>(std::min<size_t>(std::max(workers, 1u), count));
  std::vector<pid_t> pool;
  FlushStandardOutput();
  for (unsigned w = 0; w < workers; ++w) {
    const pid_t worker = ::fork();
    if (worker == 0) {
      ::close(reports[0]);
      if (queue[1] >= 0) ::close(queue[1]);
      RunWorker(queue[0], reports[1], items);
    }
    if (worker > 0) pool.push_back(worker);
  }
  ::close(reports[1]);
  ::close(queue[0]);
  bool stopping = false;
  for (;;) {
    if (!stopping && StopRequested()) {
      // Each worker kills its child and ends.
      stopping = true;
      for (pid_t worker : pool) ::kill(worker, SIGTERM);
      if (queue[1] >= 0) {
        ::close(queue[1]);
        queue[1] = -1;
      }
    }
    ItemReport report{};
    const ssize_t got = ::read(reports[0], &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof report)) break;  // every worker has ended
    done(static_cast<size_t>(report.item), report.end);
    if (!stopping && queue[1] >= 0) feed();
  }
  ::close(reports[0]);
  if (queue[1] >= 0) ::close(queue[1]);
  for (pid_t worker : pool) {
    while (::waitpid(worker, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace platform
