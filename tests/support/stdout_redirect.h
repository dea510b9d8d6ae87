// support/stdout_redirect.h: standard output (file descriptor 1) sent to a
// file for the length of one test, so that what the program writes there can
// be checked byte for byte, the way it appears when output is redirected.
#pragma once

#include <string>

namespace qrl_test {

class StdoutRedirect {
 public:
  // Starts sending standard output to a fresh file of its own.
  StdoutRedirect();
  // Gives standard output back, if Finish has not done so already.
  ~StdoutRedirect();
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

  // Gives standard output back and returns everything written meanwhile.
  std::string Finish();

 private:
  int saved_fd_ = -1;
  std::string path_;
};

}  // namespace qrl_test
