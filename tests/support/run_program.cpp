/*
 * Runs a program through fork and execve and collects its output and its end status. RunCommand
 * readies the argument lists, two pipes and an input file, then forks. The child puts these on
 * descriptors 0 to 2 and executes the program, while the parent reads both pipes in one poll loop
 * until both close, poll fails or the deadline passes. Only then does it call waitpid and turn the
 * status into a RunResult.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qrl_test {
namespace {

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  // The source is left at -1, so its destructor closes nothing and the descriptor keeps one owner.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    // Without this check, assigning an Fd to itself would close the descriptor and lose it.
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

void MakePipe(Pipe& pipe_fds) {
  int fds[2];
  // With O_CLOEXEC the pipe ends vanish at execve; the copies dup2 makes on 1 and 2 do not carry
  // the flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pipe_fds.read_end = Fd(fds[0]);
  pipe_fds.write_end = Fd(fds[1]);
}

// Standard input comes from a file, so that a child that never reads it
// cannot block the test or hand it a SIGPIPE.
Fd MakeInputFile(const std::string& text) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qrl_stdin_XXXXXX").string();
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkostemp failed");
  // The name goes at once, but the file lives on until its last descriptor closes, so no cleanup
  // is needed later.
  unlink(pattern.c_str());
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      close(fd);
      throw std::runtime_error("cannot write the child's input");
    }
    done += static_cast<size_t>(wrote);
  }
  // The child's descriptor shares this file offset; without the rewind it would start at the end
  // and read nothing.
  lseek(fd, 0, SEEK_SET);
  return Fd(fd);
}

}  // namespace

RunResult RunCommand(const RunRequest& request) {
  RunResult result;

  // Everything the child needs is prepared before fork: after it, the child
  // only calls async-signal-safe functions.
  std::vector<char*> argv;
  // The pointers refer to strings owned by `request`, which outlives the call. Both lists must end
  // with a null pointer for execve.
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  Pipe out_pipe;
  Pipe err_pipe;
  MakePipe(out_pipe);
  MakePipe(err_pipe);
  Fd input = MakeInputFile(request.stdin_text);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child leaves by _exit, so it does not flush stdio buffers copied from the parent or run
    // its exit handlers.
    if (!request.working_directory.empty() && chdir(request.working_directory.c_str()) != 0) _exit(126);
    // The child starts as from a shell: whatever the test runner ignores or
    // blocks, the stop signals have their default action and are unblocked.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(signal_number, SIG_DFL);
    // The signal mask survives execve, so it has to be emptied here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(input.get(), STDIN_FILENO) < 0 || dup2(out_pipe.write_end.get(), STDOUT_FILENO) < 0 ||
        dup2(err_pipe.write_end.get(), STDERR_FILENO) < 0)
      _exit(126);
    execve(request.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report end of file after the child
  // exits.
  out_pipe.write_end.Reset();
  err_pipe.write_end.Reset();
  input.Reset();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.time_limit_seconds);
  struct Stream {
    Fd* fd;
    std::string* text;
  };
  Stream streams[2] = {{&out_pipe.read_end, &result.out}, {&err_pipe.read_end, &result.err}};
  while (out_pipe.read_end.get() >= 0 || err_pipe.read_end.get() >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so 0.4 ms counts as expired. A poll that times
    // out returns 0, and the next round ends here.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    pollfd polled[2];
    nfds_t count = 0;
    // Maps a poll slot back to its stream: once standard output is closed, slot 0 belongs to
    // standard error.
    Stream* order[2];
    for (Stream& stream : streams) {
      if (stream.fd->get() < 0) continue;
      polled[count] = {stream.fd->get(), POLLIN, 0};
      order[count++] = &stream;
    }
    int ready = poll(polled, count, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        order[i]->text->append(buffer, static_cast<size_t>(got));
        // The whole collected output is searched, not just this chunk, so a text split over two
        // reads is still found.
        if (!request.signal_after_output.empty() && !result.signal_sent &&
            result.out.find(request.signal_after_output) != std::string::npos) {
          kill(pid, request.signal_number);
          result.signal_sent = true;
        }
      } else if (got == 0 || errno != EINTR) {
        order[i]->fd->Reset();
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    // 127 is the status the child gives when execve returns, so it is read as not started.
    result.started = result.exit_code != 127;
    result.exited = true;
  } else if (WIFSIGNALED(status)) {
    result.started = true;
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace qrl_test
