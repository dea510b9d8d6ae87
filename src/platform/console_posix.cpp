#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "platform/console.h"

namespace platform {
namespace {

void WriteAllTo(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

void WriteStandardOutput(const char* text, size_t length) { WriteAllTo(STDOUT_FILENO, text, length); }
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

struct ConsoleInterruptGuard::Saved {
  struct sigaction interrupt;
  struct sigaction quit;
};

ConsoleInterruptGuard::ConsoleInterruptGuard() : saved_(new Saved) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &saved_->interrupt);
  sigaction(SIGQUIT, &ignore, &saved_->quit);
}

ConsoleInterruptGuard::~ConsoleInterruptGuard() {
  sigaction(SIGINT, &saved_->interrupt, nullptr);
  sigaction(SIGQUIT, &saved_->quit, nullptr);
  delete saved_;
}

}  // namespace platform
