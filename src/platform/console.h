// platform/console.h: the standard streams and the run's stop signals.
//
// Console text goes to standard output whether that is a terminal, a pipe or
// a file: one write per message, nothing kept in a buffer. Output that may
// wait (WriteStandardOutputLater, the call log's lines) is kept, and always
// written before the next message.
#pragma once

#include <cstddef>

namespace platform {

// Makes the standard streams safe to use, before anything else is opened:
// any of descriptors 0, 1 and 2 that is closed is opened on /dev/null (so
// that no file of ours ever becomes standard output), and SIGPIPE is
// ignored (a write to a closed pipe fails as a write, see below).
void PrepareStandardStreams();

// Writes all `length` bytes to standard output (retrying short writes and
// EINTR; waiting when the descriptor is non-blocking). The first write that
// fails (a closed pipe, a full disk, an I/O error) asks for a stop
// (stop_request.h) and returns false; nothing is written to standard output
// after it, and every later call returns false. A write blocked on a full
// pipe that a stop signal interrupts is given up (false; not a failure).
bool WriteStandardOutput(const char* text, size_t length);
// Output that may wait a little: kept in standard output's buffer, and
// written in order before anything WriteStandardOutput writes, when the
// buffer holds STANDARD_OUTPUT_BLOCK bytes, and by FlushStandardOutput (call
// it before the program waits, and when done). Kept output that a stop
// signal interrupts is given up. False as WriteStandardOutput gives it.
inline constexpr size_t STANDARD_OUTPUT_BLOCK = 64 << 10;
bool WriteStandardOutputLater(const char* text, size_t length);
bool FlushStandardOutput();
// Whether standard output is a terminal (output for a person to watch).
bool StandardOutputIsTerminal();
// Whether a write to standard output has failed, and why (the system's text
// of the error; empty while none failed).
bool StandardOutputFailed();
const char* StandardOutputError();

// The same on standard error; its failures are ignored.
void WriteStandardError(const char* text, size_t length);

// Reads one byte from standard input; -1 at its end or on an error.
int ReadStandardInputChar();

// While a ConsoleInterruptGuard lives (the script and its deferred work
// run), SIGINT, SIGTERM and SIGHUP ask for a stop (stop_request.h) instead of
// ending the process at once; a second SIGINT while a stop is pending ends
// the process by SIGINT at once. A signal that was ignored when the guard was
// made stays ignored, SIGQUIT keeps its action. The dispositions they had
// before come back when the guard goes.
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

// Blocks the stop signals (SIGINT, SIGTERM, SIGHUP) in the calling thread
// while it lives; the mask it found comes back when it goes. A thread
// started meanwhile inherits the block: helper threads are started so, and
// the stop signals always reach the main thread (whose sleep they must cut
// short).
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  struct Saved;
  Saved* saved_;  // the thread's earlier signal mask
};

}  // namespace platform
