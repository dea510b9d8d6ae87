#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/stop_request.h"

namespace platform {

namespace detail {
std::atomic<int64_t> g_stop_threshold{0};
}  // namespace detail

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
bool g_standard_output_failed = false;
int g_standard_output_error = 0;

// The lock of every write to standard output, so that kept output
// (WriteStandardOutputLater) goes first.
std::mutex g_standard_output_lock;

// The kept output; never destroyed, so that a message written while the
// program ends still finds it.
std::string& KeptOutput() {
  static std::string* const kept = new std::string();
  return *kept;
}

// Writes all bytes; on failure returns the errno. A descriptor left in
// non-blocking mode by whoever started us is waited for, not failed. A
// write that blocks (a full pipe nobody reads) is given up, returning EINTR,
// when a stop signal interrupts it: the run must be able to stop.
int WriteAllTo(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) {
        if (g_stop_signal != 0) return EINTR;
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, -1);
        if (polled < 0 && errno == EINTR && g_stop_signal != 0) return EINTR;
        if (polled >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    if (written == 0) return EIO;
    text += written;
    length -= static_cast<size_t>(written);
  }
  return 0;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnStopSignal(int signal_number) {
  if (g_stop_signal != 0 && signal_number == SIGINT) {
    // A second Ctrl+C while stopping: end now, by that signal.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  if (g_stop_signal == 0) g_stop_signal = signal_number;
  detail::g_stop_threshold.store(INT64_MAX, std::memory_order_relaxed);
}

}  // namespace

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: 0 to fd - 1 are open now.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

namespace {

// WriteStandardOutput's write, with the lock held.
bool WriteStandardOutputLocked(const char* text, size_t length) {
  if (g_standard_output_failed) return false;
  const int error = WriteAllTo(STDOUT_FILENO, text, length);
  if (error == 0) return true;
  // Given up for a stop signal: the message is lost, the output is not
  // broken (the stop is already asked for).
  if (error == EINTR) return false;
  g_standard_output_failed = true;
  g_standard_output_error = error;
  RequestStop();
  return false;
}

bool FlushKeptOutputLocked() {
  std::string& kept = KeptOutput();
  if (kept.empty()) return !g_standard_output_failed;
  const bool written = WriteStandardOutputLocked(kept.data(), kept.size());
  kept.clear();
  return written;
}

}  // namespace

bool WriteStandardOutput(const char* text, size_t length) {
  const std::lock_guard<std::mutex> lock(g_standard_output_lock);
  FlushKeptOutputLocked();
  return WriteStandardOutputLocked(text, length);
}

bool WriteStandardOutputLater(const char* text, size_t length) {
  const std::lock_guard<std::mutex> lock(g_standard_output_lock);
  if (g_standard_output_failed) return false;
  std::string& kept = KeptOutput();
  kept.append(text, length);
  return kept.size() < STANDARD_OUTPUT_BLOCK || FlushKeptOutputLocked();
}

bool FlushStandardOutput() {
  const std::lock_guard<std::mutex> lock(g_standard_output_lock);
  return FlushKeptOutputLocked();
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StandardOutputFailed() { return g_standard_output_failed; }

const char* StandardOutputError() {
  return g_standard_output_failed ? std::strerror(g_standard_output_error) : "";
}

void WriteStandardError(const char* text, size_t length) { WriteAllTo(STDERR_FILENO, text, length); }

int ReadStandardInputChar() {
  unsigned char c;
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) return c;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

void RequestStop() { detail::g_stop_threshold.store(INT64_MAX, std::memory_order_relaxed); }

int StopSignal() { return g_stop_signal; }

void ClearStopRequest() {
  detail::g_stop_threshold.store(0, std::memory_order_relaxed);
  g_stop_signal = 0;
}

int EndByStopSignal() {
  const int signal_number = g_stop_signal;
  if (signal_number == 0) return 0;
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal_number);
  return signal_number;
}

struct ConsoleInterruptGuard::Saved {
  struct sigaction previous[3];
  bool installed[3];
};

ConsoleInterruptGuard::ConsoleInterruptGuard() : saved_(new Saved) {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  for (int signal_number : kStopSignals) sigaddset(&stop.sa_mask, signal_number);
  stop.sa_flags = 0;  // no SA_RESTART: a sleep or a wait returns at once
  for (size_t i = 0; i < 3; ++i) {
    saved_->installed[i] = false;
    struct sigaction previous {};
    if (sigaction(kStopSignals[i], nullptr, &previous) != 0) continue;
    // A signal our starter chose to ignore (nohup, a background job) stays
    // ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    if (sigaction(kStopSignals[i], &stop, &saved_->previous[i]) == 0) saved_->installed[i] = true;
  }
}

ConsoleInterruptGuard::~ConsoleInterruptGuard() {
  for (size_t i = 0; i < 3; ++i) {
    if (saved_->installed[i]) sigaction(kStopSignals[i], &saved_->previous[i], nullptr);
  }
  delete saved_;
}

struct StopSignalsBlocked::Saved {
  sigset_t previous;
};

StopSignalsBlocked::StopSignalsBlocked() : saved_(new Saved{}) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int signal_number : kStopSignals) sigaddset(&stop_signals, signal_number);
  pthread_sigmask(SIG_BLOCK, &stop_signals, &saved_->previous);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
  delete saved_;
}

}  // namespace platform
