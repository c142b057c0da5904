/*
 * Reads the job ID, port and token from the `&`-separated `key=value` pairs of a page URL's
 * fragment, and opens a TCP socket to that port on 127.0.0.1.
 */
#include "support/extension_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace vdx::test {

std::optional<extensionPage> parsePageURL(const std::string& url) {
  auto hash = url.find('#');
  if (hash == std::string::npos) return std::nullopt;
  extensionPage page;
  std::stringstream pairs(url.substr(hash + 1));
  std::string pair;
  // Pairs without `=` and unknown keys are skipped, and a repeated key keeps its last value.
  while (std::getline(pairs, pair, '&')) {
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (key == "vdx_mcp_job") page.jobID = value;
    // `atoi` yields 0 for text like "abc", which the check below rejects.
    if (key == "vdx_mcp_port") page.port = std::atoi(value.c_str());
    if (key == "vdx_mcp_token") page.token = value;
  }
  if (page.jobID.empty() || page.port <= 0 || page.token.empty()) return std::nullopt;
  return page;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket before returning -1; on success the caller owns the
  // descriptor.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vdx::test
