// Test helpers: temporary directories and child processes over pipes.
#include "support/connector_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vdx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped at zero. A passed deadline therefore makes poll
// return at once instead of getting a negative value, which poll takes as waiting forever.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Copies this process's environment into a map sorted by name, then applies the changes: a value
// overrides or adds, nullopt erases. For example, parent HOME=/a with changes {HOME: "/t", X:
// nullopt} gives HOME=/t and no X. Entries without '=' are dropped.
std::vector<std::string> buildEnv(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer;
  // templ.data() provides one.
  std::string templ = (std::filesystem::temp_directory_path() / "vdx-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& relative) const { return path_ + "/" + relative; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const EnvChanges& env) {
  // envp and argv point into envStrings and argStrings, so those vectors must stay alive until
  // execve. argv[0] is the program path.
  std::vector<std::string> envStrings = buildEnv(env);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // O_CLOEXEC closes all six pipe ends at exec. The dup2 copies onto 0, 1 and 2 do not carry the
  // flag, so only the standard streams reach the connector.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Clears the signal mask so signals blocked in the test process are not blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; _exit skips the atexit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
  }
  // Closing the child's ends here lets end-of-file on out_ arrive once the child closes its
  // standard output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Non-blocking, so drainStderr returns at once when nothing is waiting.
  fcntl(err_, F_SETFL, O_NONBLOCK);
  // With SIGPIPE ignored, writing to an exited child fails with EPIPE instead of ending the test
  // process.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

// Loops over partial writes and retries on EINTR. Any other error, such as EPIPE, returns false.
bool ChildProcess::write(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// One poll and one read of up to 64 KiB, appended to outBuf_. Returns false on time-out, poll
// error or end of output. End of output is remembered in outClosed_, so later calls return false
// at once.
bool ChildProcess::fill(Clock::time_point deadline) {
  if (outClosed_) return false;
  pollfd p{out_, POLLIN, 0};
  int r = poll(&p, 1, remainingMs(deadline));
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) {
    outClosed_ = true;
    return false;
  }
  outBuf_.append(buf, static_cast<size_t>(n));
  return true;
}

// A line already in the buffer is returned without polling; bytes after the newline stay buffered
// for the next call.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto nl = outBuf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> ChildProcess::readBytes(size_t n, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (outBuf_.size() < n) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string data = outBuf_.substr(0, n);
  outBuf_.erase(0, n);
  return data;
}

// Returns whatever arrived before end of output or the deadline, possibly cut short.
std::string ChildProcess::readRest(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (fill(deadline)) {
  }
  std::string data = std::move(outBuf_);
  outBuf_.clear();
  return data;
}

void ChildProcess::drainStderr() {
  char buf[65536];
  while (true) {
    ssize_t n = read(err_, buf, sizeof buf);
    if (n <= 0) break;
    errBuf_.append(buf, static_cast<size_t>(n));
  }
}

std::string ChildProcess::stderrText() {
  drainStderr();
  return errBuf_;
}

// Polls every 2 ms with WNOHANG and drains standard error each round, so a child blocked on a full
// stderr pipe can still exit. When the deadline passes it kills and reaps the child and returns
// -1; death by signal also gives -1.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    drainStderr();
    pid_t r = waitpid(pid_, &exitStatus_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &exitStatus_, 0);
      reaped_ = true;
      return -1;
    }
    usleep(2000);
  }
  drainStderr();
  return WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1;
}

void ChildProcess::sendSignal(int sig) {
  // Skipped after reaping, since the pid may then belong to another process.
  if (!reaped_) kill(pid_, sig);
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const EnvChanges& env, const std::string& input,
                         std::chrono::milliseconds timeout) {
  ChildProcess child(program, args, env);
  auto deadline = Clock::now() + timeout;
  // Feed the input and read the output together so a large exchange cannot deadlock.
  std::thread writer([&] {
    child.write(input);
    child.closeStdin();
  });
  ProcessResult result;
  result.out = child.readRest(std::chrono::milliseconds(remainingMs(deadline)));
  writer.join();
  // One extra second past the shared deadline lets a child that just closed its output finish
  // exiting.
  int code = child.wait(std::chrono::milliseconds(remainingMs(deadline) + 1000));
  result.exitCode = code;
  result.err = child.stderrText();
  return result;
}

ProcessResult runConnector(const std::vector<std::string>& args, const EnvChanges& env,
                           const std::string& input, std::chrono::milliseconds timeout) {
  return runProgram(connectorPath(), args, env, input, timeout);
}

// Matches a "Name:" line only when the colon directly follows the name, so a longer field sharing
// the prefix is skipped. strtol skips the whitespace, so "VmRSS:\t 1234 kB" gives 1234. An
// unreadable file or a missing field gives -1.
long procStatusField(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

}  // namespace vdx::test
