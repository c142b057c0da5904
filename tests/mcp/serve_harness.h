// Drives the real connector's `serve` over pipes, plays the extension's side of the bridge, and
// provides a stand-in browser script.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "support/connector_process.h"
#include "support/extension_page.h"

namespace vdx::mcptest {

using namespace std::chrono_literals;

// Writes the stand-in browser into `dir` and returns its path. Run with the extension page URL,
// it stores the URL in `dir`/url and then, by STANDIN_MODE:
//   "record" (or unset): nothing more;
//   "read": GETs the job once;
//   "extension": GETs the job, POSTs {"status":"running", "progress":...}, waits until the file
//     `dir`/go exists, then POSTs {"status":"completed", "result":...}.
std::string writeStandInBrowser(const std::string& dir);

struct HttpAnswer {
  int status = 0;
  std::string body;
};
// One HTTP/1.1 request to 127.0.0.1:`port` with the right Host header and the job token.
HttpAnswer bridgeRequest(int port, const std::string& method, const std::string& path,
                         const std::string& token, const std::string& body = "");

// A `serve` process in a fresh home directory, with the stand-in browser installed.
class ServeSession {
 public:
  explicit ServeSession(const std::string& standInMode = "record",
                        std::vector<std::string> args = {"serve"},
                        vdx::test::EnvChanges extraEnv = {});
  ServeSession(const ServeSession&) = delete;
  ServeSession& operator=(const ServeSession&) = delete;

  void sendLine(const std::string& line);
  void send(const Json& message);
  // Sends a request with the numeric id and returns the reply with that id (other messages
  // that arrive first are kept for next()).
  Json request(const std::string& method, const Json& params, int id,
               std::chrono::milliseconds timeout = 30s);
  // A "tools/call" of `name`; returns the whole result object.
  Json callTool(const std::string& name, const Json& arguments, int id,
                std::chrono::milliseconds timeout = 30s);
  // The next message written by the server, in order; nothing on time-out or end of output.
  std::optional<Json> next(std::chrono::milliseconds timeout = 30s);
  // The next raw line of standard output.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = 30s);
  // The page the stand-in browser was opened with for `jobID`, waiting for it to appear.
  std::optional<test::extensionPage> page(const std::string& jobID,
                                          std::chrono::milliseconds timeout = 10s);
  // Lets the "extension" stand-in post its final status.
  void releaseExtension();

  vdx::test::ChildProcess& child() { return *child_; }
  const std::string& dir() const { return home_.path(); }

 private:
  vdx::test::TempDir home_;
  std::unique_ptr<vdx::test::ChildProcess> child_;
  std::deque<Json> pending_;
};

}  // namespace vdx::mcptest
