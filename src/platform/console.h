// platform/console.h: the standard streams and the run's console interrupts.
//
// Console text goes to standard output whether that is a terminal, a pipe or
// a file: one write per message, nothing kept in a buffer.
#pragma once

#include <cstddef>

namespace platform {

// Writes all `length` bytes to standard output (retrying short writes and
// EINTR). Failures are ignored, as failed console writes are.
void WriteStandardOutput(const char* text, size_t length);

// The same on standard error.
void WriteStandardError(const char* text, size_t length);

// Reads one byte from standard input; -1 at its end or on an error.
int ReadStandardInputChar();

// While a ConsoleInterruptGuard lives, Ctrl+C and Ctrl+\ (SIGINT, SIGQUIT)
// are ignored; the dispositions they had before come back when it goes.
// SIGHUP and SIGTERM keep their default action throughout.
class ConsoleInterruptGuard {
 public:
  ConsoleInterruptGuard();
  ~ConsoleInterruptGuard();
  ConsoleInterruptGuard(const ConsoleInterruptGuard&) = delete;
  ConsoleInterruptGuard& operator=(const ConsoleInterruptGuard&) = delete;

 private:
  struct Saved;
  Saved* saved_;
};

}  // namespace platform
