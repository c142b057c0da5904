// Starting child processes: detached browsers, and piped children that can be killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace vdx {

struct Command {
  std::string program;  // looked up on PATH when it has no '/'
  std::vector<std::string> args;
};

// Starts the command with stdin, stdout and stderr on /dev/null, in a session of its own, as a
// grandchild that is handed to init at once: nothing is left for us to reap and no zombie stays.
// Inherits the environment and working directory. Returns an error when the program cannot be
// executed (reported back from the child through a close-on-exec pipe).
Status spawnDetached(const Command& command);

// A child with its standard streams on pipes. The destructor kills (SIGKILL) and reaps a child
// that is still running and closes every pipe end that is still open.
class PipedChild {
 public:
  static Result<PipedChild> start(const Command& command);
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  pid_t pid() const { return pid_; }
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  int stderrFd() const { return err_; }
  void closeStdin();
  // SIGKILL if still running, then wait; returns the wait status (or -1 when already reaped).
  int killAndReap();
  // Waits for the child to end; returns its wait status.
  int wait();

 private:
  PipedChild() = default;
  void closeAll();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// Writes all of `data`, retrying on EINTR and short writes, and waiting while a non-blocking
// descriptor cannot take more.
Status writeAll(int fd, std::string_view data);

}  // namespace vdx
