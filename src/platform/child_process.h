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
  bool started = true;    // false: no child could be started for the item
  bool timed_out = false; // it was killed at its time limit
  bool stopped = false;   // it was killed because a stop signal arrived
  uint32_t elapsed_ms = 0;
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

// What RunInChildren asks of its caller for each item.
struct ChildItems {
  // Makes what the item's child needs (its output file's folder); false
  // when it cannot be had, and the item is reported as not started.
  std::function<bool(size_t)> prepare;
  // Where the item's child writes its output.
  std::function<std::string(size_t)> output_path;
  // The item's wall-clock limit.
  std::function<uint32_t(size_t)> limit_ms;
  // The child's work; its result is the child's exit status.
  std::function<int(size_t)> work;
};

// Runs items 0 to count - 1 each in a child of its own, at most `workers` at
// once: that many copies of this process are forked first (the pool); each
// takes the next item, prepares it, starts its child (ChildWatch::Start),
// waits for it and kills it at its time limit. So the forks of the items'
// children are shared out over the pool instead of queueing in this
// process. `done` is called here for each item as its child ends, in the
// order they end. A stop signal ends the pool: each worker kills its child
// and reports it, and the items not yet taken are not run (and not
// reported). Returns once every worker has ended.
void RunInChildren(size_t count, unsigned workers, const ChildItems& items,
                   const std::function<void(size_t, const ChildEnd&)>& done);

}  // namespace platform
