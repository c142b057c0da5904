// Child processes: detached launches and piped, killable children.
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vdx {
namespace {

// The returned pointers point into storage, which must outlive them; program comes first and a
// null pointer ends the list, as execvp needs.
std::vector<char*> argvFor(const Command& command, std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(command.program);
  for (const auto& a : command.args) storage.push_back(a);
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// In a freshly forked child: restores the default signal disposition and an empty mask, so
// the program does not inherit the parent's blocked SIGINT/SIGTERM.
void resetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

// In a freshly forked child: closes every inherited descriptor from 3 up except `keep`, so a
// long-lived browser does not hold the connector's files and sockets open.
void closeInheritedFds(int keep) {
#ifdef __linux__
  // Two ranges skip keep; when keep is 3 the lower range would be empty and is left out.
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
#else
  // Elsewhere, every possible descriptor up to the process limit is closed one by one.
  for (int fd = 3, end = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < end; ++fd) {
    if (fd != keep) ::close(fd);
  }
#endif
}

// Safe to call again: fd becomes -1, so a later call does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor inherited in non-blocking mode whose reader is behind: wait until it
        // takes more, so that no message is dropped or cut in the middle.
        pollfd ready{fd, POLLOUT, 0};
        // poll waits with no timeout; when it fails with anything but EINTR, its errno is what
        // gets reported.
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return std::unexpected(Error::fromErrno("write", errno));
    }
    // A short write drops only what was taken and loops for the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status spawnDetached(const Command& command) {
  std::vector<std::string> storage;
  std::vector<char*> argv = argvFor(command, storage);

  // The grandchild reports an exec failure through this pipe; a successful exec closes it.
  int report[2];
  // Close-on-exec means a successful exec closes the write end, so the parent reads end-of-file
  // rather than an errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(Error::fromErrno("pipe", errno));

  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(Error::fromErrno("fork/exec " + command.program, err));
  }
  // The intermediate child starts a new session, forks the real program and exits at once, so the
  // parent only waits for a process that ends right away.
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    // Exit status 1 marks a failed second fork, reported below as "cannot start process".
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    resetSignals();
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // If /dev/null itself landed on 0, 1 or 2 it stays open as that stream.
      if (devnull > 2) ::close(devnull);
    }
    // report[1] must survive to carry an exec error; exec closes it on success.
    closeInheritedFds(report[1]);
    ::execvp(argv[0], argv.data());
    int err = errno;
    // The raw errno value is the whole message; 127 is the exit status after a failed exec.
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // Reaps the intermediate child, retrying when a signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  // Blocks until the grandchild's exec closes the pipe (n is 0) or it writes its errno.
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A failed second fork is checked first, since then nothing was written to the pipe.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return fail("fork/exec " + command.program + ": cannot start process");
  }
  if (n == static_cast<ssize_t>(sizeof err)) {
    return std::unexpected(Error::fromErrno("fork/exec " + command.program, err));
  }
  return {};
}

// All four pipes are close-on-exec; the copies dup2 puts on 0, 1 and 2 lose the flag, so they are
// the only pipe ends the program keeps.
Result<PipedChild> PipedChild::start(const Command& command) {
  std::vector<std::string> storage;
  std::vector<char*> argv = argvFor(command, storage);
  int in[2], out[2], err[2], report[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(Error::fromErrno("pipe", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]), ::close(in[1]);
    return std::unexpected(Error::fromErrno("pipe", e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return std::unexpected(Error::fromErrno("pipe", e));
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    return std::unexpected(Error::fromErrno("pipe", e));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], report[0], report[1]}) {
      ::close(fd);
    }
    return std::unexpected(Error::fromErrno("fork/exec " + command.program, e));
  }
  if (pid == 0) {
    // No setsid here: the child stays in the caller's session.
    resetSignals();
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Also closes the original pipe ends, now duplicated onto 0 to 2.
    closeInheritedFds(report[1]);
    ::execvp(argv[0], argv.data());
    int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(report[1]);
  // Blocks until exec succeeds (end of file) or the child reports its errno.
  int execErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &execErr, sizeof execErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // Filled in before the check so that on failure killAndReap reaps the exited child and the
  // destructor closes the parent's pipe ends.
  PipedChild child;
  child.pid_ = pid;
  child.in_ = in[1];
  child.out_ = out[0];
  child.err_ = err[0];
  if (n == static_cast<ssize_t>(sizeof execErr)) {
    child.killAndReap();
    return std::unexpected(Error::fromErrno("fork/exec " + command.program, execErr));
  }
  return child;
}

// The source is left with -1 everywhere, so its destructor neither kills nor closes anything.
PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), err_(other.err_) {
  other.pid_ = -1;
  other.in_ = other.out_ = other.err_ = -1;
}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    // The child this object already held is killed and reaped and its pipes closed before the new
    // one is taken over.
    killAndReap();
    closeAll();
    pid_ = other.pid_;
    in_ = other.in_;
    out_ = other.out_;
    err_ = other.err_;
    other.pid_ = -1;
    other.in_ = other.out_ = other.err_ = -1;
  }
  return *this;
}

PipedChild::~PipedChild() {
  killAndReap();
  closeAll();
}

void PipedChild::closeStdin() { closeFd(in_); }

void PipedChild::closeAll() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
}

int PipedChild::killAndReap() {
  // pid_ is -1 when no child is held or it was already reaped.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGKILL);
  return wait();
}

int PipedChild::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // Retries on EINTR; any other failure gives -1.
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  // Cleared whatever the outcome, so a later wait or killAndReap returns -1 at once.
  pid_ = -1;
  return status;
}

}  // namespace vdx
