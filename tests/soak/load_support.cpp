// The load tests' helpers: fifo-fed stand-in browser, keep-alive bridge client, serve process.
#include "load_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vdx::loadtest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, so once the deadline has passed, poll returns at once and the callers give up.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

pageURLs::pageURLs(const std::string& dir)
    : script_(dir + "/standin-browser"), fifo_(dir + "/page-urls") {
  // Fails if the path already exists, so each directory can hold only one of these objects.
  if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Opened for both directions: opening never blocks and the fifo never reports end of input.
  fd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open the fifo");
  // One short line per launch: below PIPE_BUF, so concurrent launches never interleave.
  std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << fifo_ << "'\n";
  ::chmod(script_.c_str(), 0755);
}

pageURLs::~pageURLs() {
  if (fd_ >= 0) ::close(fd_);
}

// Lines already buffered are returned before polling again; a partial line stays in buf_ until its
// newline arrives.
std::optional<std::string> pageURLs::next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // 0 from poll means the deadline passed. Errors other than EINTR also end the wait with
    // nothing.
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // A failed or empty non-blocking read adds nothing, and the loop polls again with the time
    // that is left.
    if (n > 0) buf_.append(chunk, static_cast<size_t>(n));
  }
}

bridgeClient::bridgeClient(int port) : port_(port), fd_(vdx::test::connectLoopback(port)) {}

bridgeClient::~bridgeClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Makes one receive into buf_; returns false on time-out, on a poll error, or when the peer closed
// or the receive failed.
bool bridgeClient::fill(Clock::time_point deadline) {
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, remainingMs(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<bridgeClient::answer> bridgeClient::send(std::string_view method,
                                                       const std::string& jobID,
                                                       const std::string& token,
                                                       const std::string& body,
                                                       std::chrono::milliseconds timeout) {
  // A failed connect in the constructor leaves fd_ at -1, and every send then yields nothing.
  if (fd_ < 0) return std::nullopt;
  std::string text = std::string(method) + " /v1/jobs/" + jobID +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\nX-VDX-MCP-Token: " + token + "\r\n";
  if (method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n" + body;
  // Loops until the whole request is sent, because send may take only part of it. MSG_NOSIGNAL
  // turns a closed peer into an error instead of SIGPIPE.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }

  const auto deadline = Clock::now() + timeout;
  size_t headEnd;
  // All calls of fill share one deadline, so `timeout` limits the whole answer, not each receive.
  while ((headEnd = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  answer a;
  // The status code starts at offset 9, after "HTTP/1.1 ".
  if (buf_.size() > 12) a.status = std::atoi(buf_.c_str() + 9);
  size_t length = 0;
  std::string head = buf_.substr(0, headEnd);
  // The head is lowercased so that the header name matches in any case; the 17 skipped bytes are
  // "\r\ncontent-length:".
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  const size_t bodyStart = headEnd + 4;
  // Without a Content-Length the length stays 0 and the body is empty.
  while (buf_.size() < bodyStart + length) {
    if (!fill(deadline)) return std::nullopt;
  }
  a.body = buf_.substr(bodyStart, length);
  // Only this answer is erased; any bytes after it stay in buf_ for the next request on the same
  // connection.
  buf_.erase(0, bodyStart + length);
  return a;
}

serveProcess::serveProcess(const vdx::test::EnvChanges& env)
    : child_(std::make_unique<vdx::test::ChildProcess>(vdx::test::connectorPath(),
                                                       std::vector<std::string>{"serve"}, env)) {}

// A missing /proc entry leaves the loop unread and yields false.
bool serveProcess::alive() {
  // A process that ended but was not reaped yet still has a /proc entry: its state is "Z".
  std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("State:")) return line.find('Z') == std::string::npos;
  }
  return false;
}

std::optional<Json> serveProcess::next(std::chrono::milliseconds timeout) {
  auto line = child_->readLine(timeout);
  if (!line) return std::nullopt;
  auto message = parseJSON(*line);
  // A line that is not JSON comes back as a JSON string.
  if (!message) return Json(*line);  // kept as text so the caller can show it
  return *message;
}

std::optional<Json> serveProcess::request(const std::string& method, const Json& params,
                                          std::chrono::milliseconds timeout) {
  const int id = nextID();
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  if (!child_->write(jsonString(message) + "\n")) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto reply = next(std::chrono::milliseconds(remainingMs(deadline)));
    if (!reply) return std::nullopt;
    // Messages with another id, and notifications with no id, are skipped; the time left is
    // recomputed on every pass.
    if (reply->is_object() && reply->value("id", Json()) == id) return reply;
  }
}

std::optional<Json> serveProcess::callTool(const std::string& name, const Json& arguments,
                                           std::chrono::milliseconds timeout) {
  auto reply = request("tools/call", {{"name", name}, {"arguments", arguments}}, timeout);
  // A JSON-RPC error reply has no "result", so it also yields nothing.
  if (!reply || !reply->contains("result")) return std::nullopt;
  return (*reply)["result"];
}

void serveProcess::handshake() {
  // The initialize reply is awaited but not checked; the initialized notification has no id and
  // gets no reply.
  request("initialize", {{"protocolVersion", "2025-06-18"},
                         {"capabilities", Json::object()},
                         {"clientInfo", {{"name", "load-test"}, {"version", "1"}}}});
  child_->write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                "\n");
}

}  // namespace vdx::loadtest
