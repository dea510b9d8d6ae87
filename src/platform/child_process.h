// platform/child_process.h: copies of this process (fork) that each do one
// piece of work in isolation, with a limit on their wall-clock time.
//
// A child starts with what the parent had built (memory, open archives), so
// work that needs a large set-up pays for it once. What the child changes
// stays in the child. Before its work runs the child:
//   - sends its standard output and standard error to a file of its own;
//   - gives every read-only regular file it inherited a file description of
//     its own (same file, same offset), so that its reads cannot move the
//     offset the parent's other children read at;
//   - unblocks the signals the parent blocked for waiting.
// It ends with _exit once standard output is flushed: nothing of the
// parent's is torn down in it.
//
// One ChildWatch at a time per process: it blocks SIGCHLD in the calling
// thread while it lives, so that an ending child is never missed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// How a child ended.
struct ChildEnd {
  uint32_t id = 0;        // the child's process id
  bool exited = false;    // it returned (or called exit) by itself
  int exit_status = 0;    // its status when `exited`
  int signal_number = 0;  // the signal that ended it otherwise
};

class ChildWatch {
 public:
  ChildWatch();
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  // Starts a child that runs `work` with its output in `output_path`
  // (created, mode 0600) and exits with what `work` returns (70 when it
  // raises). 0 when no child could be started. Standard output is flushed
  // first, so that nothing the parent kept is written twice.
  uint32_t Start(const std::string& output_path, const std::function<int()>& work);

  // Waits up to `timeout_ms` for one of this process's children to end.
  // True with `end` filled when one did; false when the time ran out or a
  // stop signal arrived (StopRequested then tells).
  bool WaitForAny(uint32_t timeout_ms, ChildEnd& end);

  // Ends the child at once (SIGKILL); its end is still collected by
  // WaitForAny.
  static void Kill(uint32_t id);

 private:
  struct Saved;
  Saved* saved_;
};

}  // namespace platform
