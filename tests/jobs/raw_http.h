// A tiny HTTP/1.1 client over a raw socket to 127.0.0.1, so tests control every request byte
// (Host, Origin, odd methods) and see every answer header as sent.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdx::jobs::testing {

struct httpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // How many headers have this name (case-insensitive).
  size_t count(std::string_view name) const;
  // The first value of the header, or empty.
  std::string header(std::string_view name) const;
};

class rawConnection {
 public:
  explicit rawConnection(int port);  // connects at once; check ok()
  ~rawConnection();
  rawConnection(const rawConnection&) = delete;
  rawConnection& operator=(const rawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Reads one answer (status line, headers, Content-Length body; no body for 204, 304 and
  // answers to HEAD when `head`). Nothing on end of stream, malformed text or time-out.
  std::optional<httpReply> readReply(bool head = false, int timeoutMs = 10000);
  // True when the peer has closed the connection (end of stream or reset) within the time.
  bool closedByPeer(int timeoutMs = 10000);

 private:
  bool fill(int timeoutMs);
  int fd_ = -1;
  std::string buf_;
};

// The bytes of a request. `host` empty means no Host header at all.
std::string requestText(std::string_view method, std::string_view target, std::string_view host,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::optional<std::string> body = std::nullopt);

}  // namespace vdx::jobs::testing
