/*
 * Swaps descriptor 1 for a temporary file and keeps a duplicate of the old one in saved_fd_ until
 * Finish puts it back.
 */
#include "support/stdout_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"

namespace qrl_test {

StdoutRedirect::StdoutRedirect() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qrl_stdout_XXXXXX").string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = pattern;
  // Text still buffered belongs to the old output and must leave before the switch.
  std::fflush(stdout);
  saved_fd_ = dup(STDOUT_FILENO);
  if (saved_fd_ < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    close(fd);
    throw std::runtime_error("cannot redirect standard output");
  }
  close(fd);
}

StdoutRedirect::~StdoutRedirect() {
  Finish();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string StdoutRedirect::Finish() {
  // -1 marks the output as restored, so a second call only reads the file again.
  if (saved_fd_ >= 0) {
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
  }
  return ReadFile(path_);
}

}  // namespace qrl_test
