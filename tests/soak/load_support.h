// Pieces shared by the load and resource tests: the connector's serve role driven over its
// pipes, a stand-in browser that hands page URLs to the test through a fifo, a keep-alive bridge
// client and figures read from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "support/connector_process.h"
#include "support/extension_page.h"

namespace vdx::loadtest {

using namespace std::chrono_literals;

// A fifo in `dir` and a stand-in browser script beside it that writes its one argument (the
// page URL) to the fifo as one line. The fifo is held open for reading and writing, so the
// script never blocks and end of input never comes.
class pageURLs {
 public:
  explicit pageURLs(const std::string& dir);
  ~pageURLs();
  pageURLs(const pageURLs&) = delete;
  pageURLs& operator=(const pageURLs&) = delete;

  // The value for VDX_BROWSER_PATH.
  const std::string& browserPath() const { return script_; }
  // The next URL the browser was opened with; nothing after `timeout`.
  std::optional<std::string> next(std::chrono::milliseconds timeout = 10s);

 private:
  std::string script_;
  std::string fifo_;
  int fd_ = -1;
  std::string buf_;
};

// One keep-alive HTTP/1.1 connection to the bridge at 127.0.0.1:`port`, with the Host header
// the bridge expects. Requests are sent one at a time; answers are read by Content-Length.
class bridgeClient {
 public:
  explicit bridgeClient(int port);
  ~bridgeClient();
  bridgeClient(const bridgeClient&) = delete;
  bridgeClient& operator=(const bridgeClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  struct answer {
    int status = 0;
    std::string body;
  };
  // GET or POST of a job route with the job's token; nothing when the connection failed.
  std::optional<answer> send(std::string_view method, const std::string& jobID,
                             const std::string& token, const std::string& body = {},
                             std::chrono::milliseconds timeout = 30s);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int port_;
  int fd_ = -1;
  std::string buf_;
};

// The real connector in its serve role, spoken to over its standard input and output.
class serveProcess {
 public:
  explicit serveProcess(const vdx::test::EnvChanges& env);

  pid_t pid() const { return child_->pid(); }
  bool alive();
  // Writes raw text (one or more lines) to standard input.
  bool write(const std::string& text) { return child_->write(text); }
  // Sends a request and waits for the reply with its id; messages without that id that arrive
  // first are dropped. Nothing when no reply came within `timeout`.
  std::optional<Json> request(const std::string& method, const Json& params,
                              std::chrono::milliseconds timeout = 30s);
  // The next message on standard output, or nothing on time-out or end of output.
  std::optional<Json> next(std::chrono::milliseconds timeout);
  // A "tools/call"; its result object, or nothing.
  std::optional<Json> callTool(const std::string& name, const Json& arguments,
                               std::chrono::milliseconds timeout = 30s);
  // The initialize handshake.
  void handshake();
  int nextID() { return nextID_++; }
  // Standard error so far; reading it also keeps the pipe from filling up.
  std::string stderrText() { return child_->stderrText(); }

 private:
  std::unique_ptr<vdx::test::ChildProcess> child_;
  int nextID_ = 1;
};

// The marker sanitizer builds of the connector print when they find a data race.
inline bool reportsRace(const std::string& stderrText) {
  return stderrText.find("WARNING: ThreadSanitizer") != std::string::npos;
}

}  // namespace vdx::loadtest
