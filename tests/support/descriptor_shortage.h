// support/descriptor_shortage.h: the process out of file descriptors for a
// scope, so that a test can see how an open that runs out is told.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qrl_test {

// While it lives, the process's soft descriptor limit is the number of the
// next free descriptor: every further open fails with EMFILE. The limit it
// found comes back when it goes. `Made()` is false when the limit could not
// be lowered.
class DescriptorShortage {
 public:
  DescriptorShortage() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (next < 0) return;
    ::close(next);
    struct rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(next);
    made_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorShortage() { End(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  bool Made() const { return made_; }
  // Gives the descriptors back before the scope ends.
  void End() {
    if (made_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    made_ = false;
  }

 private:
  struct rlimit saved_ {};
  bool made_ = false;
};

}  // namespace qrl_test
