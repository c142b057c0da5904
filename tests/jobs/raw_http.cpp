// The raw-socket HTTP client of the bridge tests.
#include "raw_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/text.h"
#include "support/extension_page.h"

namespace vdx::jobs::testing {

// Both names are lowercased before comparing, and every match is counted, so tests can detect a
// header that was sent twice.
size_t httpReply::count(std::string_view name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers) n += toLowerASCII(k) == toLowerASCII(name) ? 1 : 0;
  return n;
}

// Returns the first match in the order the headers were received.
std::string httpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (toLowerASCII(k) == toLowerASCII(name)) return v;
  }
  return {};
}

rawConnection::rawConnection(int port) : fd_(vdx::test::connectLoopback(port)) {}

// Only a descriptor that was actually opened is closed.
rawConnection::~rawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a write to a closed peer into
// an error instead of SIGPIPE. A zero or negative result otherwise returns false.
bool rawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits up to timeoutMs for readable data and appends the bytes of a single recv to buf_. It
// returns false on time-out, poll error, end of stream or recv error.
bool rawConnection::fill(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

// Any bytes received past this reply stay in buf_, so the next call on the same connection starts
// from them.
std::optional<httpReply> rawConnection::readReply(bool head, int timeoutMs) {
  size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(timeoutMs)) return std::nullopt;
  }
  std::string headText = buf_.substr(0, end);
  buf_.erase(0, end + 4);

  httpReply reply;
  size_t lineEnd = headText.find("\r\n");
  std::string statusLine = headText.substr(0, lineEnd);
  // At least 12 characters are needed: "HTTP/1.1 " plus the three status digits that atoi reads.
  if (!statusLine.starts_with("HTTP/1.1 ") || statusLine.size() < 12) return std::nullopt;
  reply.status = std::atoi(statusLine.substr(9, 3).c_str());
  // Each header line after the status line must contain a colon, or the whole reply is rejected.
  // Values are trimmed, and names are kept as sent.
  while (lineEnd != std::string::npos) {
    size_t start = lineEnd + 2;
    lineEnd = headText.find("\r\n", start);
    std::string line =
        headText.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    reply.headers.emplace_back(line.substr(0, colon),
                               std::string(trimASCII(std::string_view(line).substr(colon + 1))));
  }
  size_t length = 0;
  // HEAD, 204 and 304 replies take no body. Otherwise a missing Content-Length reads as the empty
  // string, which strtoull turns into 0.
  if (!(head || reply.status == 204 || reply.status == 304)) {
    length =
        static_cast<size_t>(std::strtoull(reply.header("Content-Length").c_str(), nullptr, 10));
  }
  while (buf_.size() < length) {
    if (!fill(timeoutMs)) return std::nullopt;
  }
  reply.body = buf_.substr(0, length);
  buf_.erase(0, length);
  return reply;
}

// Discards any data that arrives and recomputes the remaining time on each pass. Only recv
// returning 0 or an error counts as closed; a time-out counts as open.
bool rawConnection::closedByPeer(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
}

// Content-Length is added only when there is a body, and it comes after the caller's headers.
std::string requestText(std::string_view method, std::string_view target, std::string_view host,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::optional<std::string> body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  if (!host.empty()) text += "Host: " + std::string(host) + "\r\n";
  for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
  if (body) text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  text += "\r\n";
  if (body) text += *body;
  return text;
}

}  // namespace vdx::jobs::testing
