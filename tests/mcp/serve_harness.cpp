// The serve test harness: the child process, the stand-in browser and a raw bridge client.
#include "serve_harness.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vdx::mcptest {

namespace {

// The script writes the URL to a temporary file and renames it, so a reader polling "url" never
// sees a partial line. It reads job, port and token from the URL fragment. In extension mode, it
// waits at most 300 checks of 0.1 s for the "go" file before posting completion anyway.
constexpr const char* kStandInScript = R"SH(#!/bin/sh
# Stand-in for a Chromium browser with the companion extension installed.
dir="$(dirname "$0")"
url="$1"
printf '%s\n' "$url" > "$dir/url.tmp" && mv "$dir/url.tmp" "$dir/url"
fragment="${url#*#}"
field() { printf '%s\n' "$fragment" | tr '&' '\n' | sed -n "s/^$1=//p"; }
job="$(field vdx_mcp_job)"
port="$(field vdx_mcp_port)"
token="$(field vdx_mcp_token)"
base="http://127.0.0.1:$port/v1/jobs/$job"
get() { curl -s -H "X-VDX-MCP-Token: $token" "$base"; }
post() { curl -s -X POST -H "X-VDX-MCP-Token: $token" -H 'Content-Type: application/json' \
  --data "$1" "$base"; }
case "${STANDIN_MODE:-record}" in
  read) get > "$dir/state.json" ;;
  extension)
    get > "$dir/state.json"
    post '{"status":"running","started_at":"2026-01-01T00:00:00Z","progress":{"done":1,"total":2}}' > /dev/null
    i=0
    while [ ! -e "$dir/go" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
    post '{"status":"completed","result":{"ranks":[{"keyword":"shoes","rank":3}]}}' > /dev/null
    ;;
esac
)SH";

}  // namespace

// Writes the script and marks it executable so it can be launched as the browser.
std::string writeStandInBrowser(const std::string& dir) {
  std::string path = dir + "/standin-browser";
  std::ofstream(path) << kStandInScript;
  chmod(path.c_str(), 0755);
  return path;
}

// "Connection: close" lets the loop below read until end of stream and collect the whole reply.
// The status stays 0 when the connection fails or the reply is too short.
HttpAnswer bridgeRequest(int port, const std::string& method, const std::string& path,
                         const std::string& token, const std::string& body) {
  HttpAnswer answer;
  int fd = test::connectLoopback(port);
  if (fd < 0) return answer;
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nX-VDX-MCP-Token: " + token +
      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, size_t(n));
  close(fd);
  // Reads the status digits that follow "HTTP/1.1 ".
  if (raw.size() > 12) answer.status = std::atoi(raw.c_str() + 9);
  auto split = raw.find("\r\n\r\n");
  // The body is everything after the header block, taken without any decoding.
  if (split != std::string::npos) answer.body = raw.substr(split + 4);
  return answer;
}

ServeSession::ServeSession(const std::string& standInMode, std::vector<std::string> args,
                           vdx::test::EnvChanges extraEnv) {
  vdx::test::EnvChanges env = {
      {"HOME", home_.path()},
      {"VDX_BROWSER_PATH", writeStandInBrowser(home_.path())},
      {"STANDIN_MODE", standInMode},
      {"VDX_EXTENSION_ID", std::nullopt},
  };
  for (auto& [k, v] : extraEnv) env[k] = v;
  child_ = std::make_unique<vdx::test::ChildProcess>(vdx::test::connectorPath(), args, env);
}

void ServeSession::sendLine(const std::string& line) { child_->write(line + "\n"); }

void ServeSession::send(const Json& message) { sendLine(jsonString(message)); }

std::optional<std::string> ServeSession::nextLine(std::chrono::milliseconds timeout) {
  return child_->readLine(timeout);
}

// Messages that request() set aside are returned first, in arrival order. A line that fails to
// decode is recorded as a test failure and yields nothing.
std::optional<Json> ServeSession::next(std::chrono::milliseconds timeout) {
  if (!pending_.empty()) {
    Json message = std::move(pending_.front());
    pending_.pop_front();
    return message;
  }
  auto line = nextLine(timeout);
  if (!line) return std::nullopt;
  auto message = parseJSON(*line);
  EXPECT_TRUE(message.has_value()) << *line;
  if (!message) return std::nullopt;
  return *message;
}

Json ServeSession::request(const std::string& method, const Json& params, int id,
                           std::chrono::milliseconds timeout) {
  // The "params" key is left out entirely when params is null.
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  send(message);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A reply that an earlier call set aside may already be waiting, so pending_ is searched before
  // reading anything new.
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].value("id", Json()) == id) {
      Json found = std::move(pending_[i]);
      pending_.erase(pending_.begin() + static_cast<long>(i));
      return found;
    }
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on every pass. Once the deadline has passed, no further
    // read is attempted.
    auto line = left.count() > 0 ? nextLine(left) : std::nullopt;
    if (!line) {
      ADD_FAILURE() << "no reply to " << method << " id " << id;
      return Json();
    }
    auto reply = parseJSON(*line);
    if (!reply) {
      ADD_FAILURE() << "undecodable line " << *line;
      return Json();
    }
    if (reply->is_object() && reply->value("id", Json()) == id) return *reply;
    // Messages that do not match the id, including non-objects, are kept in arrival order for
    // next().
    pending_.push_back(std::move(*reply));
  }
}

Json ServeSession::callTool(const std::string& name, const Json& arguments, int id,
                            std::chrono::milliseconds timeout) {
  Json reply = request("tools/call", {{"name", name}, {"arguments", arguments}}, id, timeout);
  // Returns null when the reply has no "result", for example on an error reply or when no reply
  // came.
  return reply.value("result", Json());
}

// Polls the "url" file every 20 ms until the deadline. A URL left over for another job is ignored
// and polling continues.
std::optional<test::extensionPage> ServeSession::page(const std::string& jobID,
                                                      std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(home_.file("url"));
    std::string url;
    if (in && std::getline(in, url)) {
      auto found = test::parsePageURL(url);
      if (found && found->jobID == jobID) return found;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Creating the "go" file is what the extension-mode script waits for before posting "completed".
void ServeSession::releaseExtension() { std::ofstream(home_.file("go")) << "go\n"; }

}  // namespace vdx::mcptest
