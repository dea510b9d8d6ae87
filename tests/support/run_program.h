// support/run_program.h: runs a program as its own process, the way a user
// or a script would, and captures what it printed and how it ended.
//
// The child gets exactly the environment given (nothing is inherited), the
// working directory given, and standard input from `stdin_text` (or an
// empty input). A child that runs past the time limit is killed.
#pragma once

#include <string>
#include <vector>

namespace qrl_test {

struct RunRequest {
  std::string program;                   // path of the executable
  std::vector<std::string> args;         // words after the program name
  std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
  std::string working_directory;         // empty: the test's own
  std::string stdin_text;                // what the child reads on standard input
  int time_limit_seconds = 60;
  // When not empty: once standard output holds this text, the child is sent
  // `signal_number` (once), as a user pressing Ctrl+C (SIGINT, 2) would.
  std::string signal_after_output;
  int signal_number = 2;
};

struct RunResult {
  bool started = false;    // the program could be executed at all
  bool exited = false;     // it ended by itself (not by a signal or the time limit)
  int exit_code = -1;      // its exit status when `exited`
  int signal = 0;          // the signal that ended it, otherwise
  bool signal_sent = false;  // signal_after_output was seen and the signal sent
  bool timed_out = false;  // it was killed for running past the time limit
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

RunResult RunCommand(const RunRequest& request);

}  // namespace qrl_test
