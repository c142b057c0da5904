// Test helpers: temporary home directories and the real executable run as a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::test {

// The built connector executable.
inline const char* connectorPath() { return VDX_CONNECTOR_PATH; }

// A fresh directory under the system temp dir, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string file(const std::string& relative) const;

 private:
  std::string path_;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  int signal = 0;     // the signal that ended it, if any
  std::string out;
  std::string err;
};

// Runs `program args...` with the current environment changed by `env`, feeds it `input` on
// standard input (then closes it), and collects both outputs until it exits. The child is
// killed after `timeout`.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const EnvChanges& env = {}, const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// runProgram with the connector executable.
ProcessResult runConnector(const std::vector<std::string>& args, const EnvChanges& env = {},
                           const std::string& input = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A running child with pipes, for interactive protocols (MCP lines, native messages).
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const EnvChanges& env = {});
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool write(const std::string& data);
  void closeStdin();
  // The next line of standard output without its "\n"; nullopt on end of output or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Exactly `n` bytes of standard output; nullopt on end of output or time-out.
  std::optional<std::string> readBytes(
      size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything left on standard output until it closes (or the time-out passes).
  std::string readRest(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Standard error collected so far (read without blocking).
  std::string stderrText();
  // Waits for the exit; returns the exit code, or -1 (signal or time-out, then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void sendSignal(int sig);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  void drainStderr();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  bool outClosed_ = false;
  int exitStatus_ = 0;
  bool reaped_ = false;
};

// A number field of /proc/PID/status ("VmRSS" in kB, "Threads"), or -1.
long procStatusField(pid_t pid, std::string_view field);

}  // namespace vdx::test
