// The fixed-port catalog server, the stand-in extension script and the serve process.
#include "catalog_session_harness.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>

namespace vdx::catalogsession {
namespace {

// Only this path has a handler.
constexpr const char* kCatalogPath = "/connector/catalog/v1.json";

constexpr const char* kStandInScript = R"SH(#!/bin/sh
# Stand-in for a browser with the companion extension: runs the job named in the page URL.
dir="$(dirname "$0")"
url="$1"
printf '%s\n' "$url" > "$dir/page-url"
fragment="${url#*#}"
field() { printf '%s\n' "$fragment" | tr '&' '\n' | sed -n "s/^$1=//p"; }
job="$(field vdx_mcp_job)"
port="$(field vdx_mcp_port)"
token="$(field vdx_mcp_token)"
base="http://127.0.0.1:$port/v1/jobs/$job"
get() { curl -s --noproxy '*' -H "X-VDX-MCP-Token: $token" "$base"; }
post() { curl -s --noproxy '*' -X POST -H "X-VDX-MCP-Token: $token" \
  -H 'Content-Type: application/json' --data "$1" "$base" > /dev/null; }
get > "$dir/job.tmp" && mv "$dir/job.tmp" "$dir/job.json"
post '{"status":"working","progress":{"step":"searching"}}'
post '{"status":"completed","result":@RESULT@}'
)SH";

}  // namespace

CatalogServer::CatalogServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())) {
  server_->Get(kCatalogPath, [this](const httplib::Request& req, httplib::Response& res) {
    // hits_ is atomic, so it is counted before taking the lock.
    ++hits_;
    std::lock_guard lock(mu_);
    // Reset on every request, so a request without the header reports nothing rather than the
    // previous request's value.
    lastIfNoneMatch_.reset();
    if (req.has_header("If-None-Match")) lastIfNoneMatch_ = req.get_header_value("If-None-Match");
    if (!etag_.empty()) res.set_header("ETag", etag_);
    // 304 is sent only when the request's If-None-Match exactly equals the current ETag; the ETag
    // header goes out on both answers.
    if (lastIfNoneMatch_ && *lastIfNoneMatch_ == etag_) {
      res.status = 304;
      return;
    }
    res.status = 200;
    res.set_content(envelope_, "application/json");
  });
  // With an unusable certificate or a taken port, listening_ stays false and no thread starts.
  if (!server_->is_valid() || !server_->bind_to_port("127.0.0.1", kCatalogPort)) return;
  listening_ = true;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most 500 × 2 ms = 1 s for the listener to run, so the first request does not race the
  // start; it returns anyway after that.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(2ms);
}

CatalogServer::~CatalogServer() {
  // stop() ends listen_after_bind(), which would otherwise block the join forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void CatalogServer::serve(std::string envelope, std::string etag) {
  // Both values change under one lock, so the handler never pairs a new envelope with an old ETag.
  std::lock_guard lock(mu_);
  envelope_ = std::move(envelope);
  etag_ = std::move(etag);
}

std::optional<std::string> CatalogServer::lastIfNoneMatch() const {
  std::lock_guard lock(mu_);
  return lastIfNoneMatch_;
}

std::string writeStandInExtension(const std::string& dir) {
  std::string script = kStandInScript;
  // 8 is the length of "@RESULT@"; only its first occurrence is replaced.
  script.replace(script.find("@RESULT@"), 8, kStandInResult);
  std::string path = dir + "/standin-extension";
  std::ofstream(path) << script;
  // The file must be executable because the connector launches it as the browser.
  chmod(path.c_str(), 0755);
  return path;
}

ServeProcess::ServeProcess(const std::string& home) {
  // The script is written into the same home, so page-url and job.json land next to the
  // connector's own files.
  vdx::test::EnvChanges env = {
      {"HOME", home},
      {"VDX_BROWSER_PATH", writeStandInExtension(home)},
      {"VDX_EXTENSION_ID", std::nullopt},
  };
  child_ = std::make_unique<vdx::test::ChildProcess>(catalogConnectorPath(),
                                                     std::vector<std::string>{"serve"}, env);
}

// Messages are newline-delimited JSON on the child's standard input.
void ServeProcess::send(const Json& message) { child_->write(jsonString(message) + "\n"); }

void ServeProcess::notifyInitialized() {
  send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
}

Exchange ServeProcess::request(const std::string& method, const Json& params, int id,
                               std::chrono::milliseconds timeout) {
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // A null params value leaves the field out entirely.
  if (!params.is_null()) message["params"] = params;
  send(message);
  Exchange exchange;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, no further read is attempted.
    auto line = left.count() > 0 ? child_->readLine(left) : std::nullopt;
    if (!line) {
      // The failure is non-fatal; the returned exchange has a null reply.
      ADD_FAILURE() << "no reply to " << method << " id " << id;
      return exchange;
    }
    auto decoded = parseJSON(*line);
    // Lines without the matching id, such as notifications, are kept in order in linesBefore.
    if (decoded && decoded->is_object() && decoded->value("id", Json()) == id) {
      exchange.replyLine = *line;
      exchange.reply = std::move(*decoded);
      return exchange;
    }
    exchange.linesBefore.push_back(*line);
  }
}

Json ServeProcess::callTool(const std::string& name, const Json& arguments, int id) {
  Exchange e = request("tools/call", {{"name", name}, {"arguments", arguments}}, id);
  // The message with front() is streamed only when the check fails, that is, when the list is not
  // empty.
  EXPECT_TRUE(e.linesBefore.empty()) << e.linesBefore.front();
  return e.reply.value("result", Json());
}

int ServeProcess::finish() {
  // Closing standard input ends the session; wait() then returns the exit status.
  child_->closeStdin();
  return child_->wait();
}

}  // namespace vdx::catalogsession
