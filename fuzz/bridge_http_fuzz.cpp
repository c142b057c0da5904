// Raw HTTP requests to the loopback bridge, sent over a real connection to a bridge started in
// this process, the way the extension page (or anything else on the machine) reaches it.
//
// Inputs may name the live job: "@HOST@" stands for "127.0.0.1:<port>", "@JOB@" for the job id,
// "@TOKEN@" for its token and "@ORIGIN@" for the extension's origin. After the request bytes
// the client stops sending, so the bridge must answer what it got and close the connection.
// A job that reached a final status is replaced by a new one; every 1000 jobs the store and the
// bridge are built afresh so that memory stays bounded over long runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/platform.h"
#include "base/process.h"
#include "jobs/bridge.h"
#include "jobs/job_store.h"

namespace {

constexpr int kCloseTimeoutMs = 10000;
constexpr int kJobsPerBridge = 1000;

struct bridgeUnderTest {
  vdx::jobs::jobStore store;
  std::unique_ptr<vdx::jobs::loopbackServer> bridge;
  int port = 0;
  vdx::jobs::jobRef job;
  int jobsMade = 0;
};

bridgeUnderTest* gBridge = nullptr;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bridge_http_fuzz: %s (%s)\n", what, std::strerror(errno));
    std::abort();
  }
}

void newJob(bridgeUnderTest& b) {
  auto made = b.store.createWithPrefix(
      vdx::Json{{"asin", "B000TEST01"}, {"keywords", {"desk lamp"}}, {"marketplace", "US"}}, "rk_",
      "codex");
  check(made.has_value(), "a new job could not be made");
  b.job = *made;
  ++b.jobsMade;
}

void startBridge() {
  delete gBridge;  // closes the old bridge before its store goes
  gBridge = new bridgeUnderTest;
  gBridge->bridge = std::make_unique<vdx::jobs::loopbackServer>(gBridge->store, vdx::extensionID());
  auto port = gBridge->bridge->start();
  check(port.has_value(), "the bridge did not start");
  gBridge->port = *port;
  newJob(*gBridge);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Sends the request, half-closes, and reads until the bridge closes the connection.
std::string sendAndRead(int port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Other programs on this machine may hold every ephemeral port for a moment (EADDRNOTAVAIL);
  // a refused connection, though, would mean the bridge stopped listening.
  for (int attempt = 0;; ++attempt) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    check(errno == EADDRNOTAVAIL || errno == EINTR || errno == EAGAIN, "connect");
    check(attempt < 100, "connect kept failing");
    ::usleep(50000);
  }
  // The bridge may answer and close before reading everything; a failed send is fine then.
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);

  std::string answer;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseTimeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    check(left > 0, "the bridge kept a finished connection open");
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready <= 0) continue;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;  // closed (or reset after answering)
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startBridge();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string request(reinterpret_cast<const char*>(data), size);
  replaceAll(request, "@HOST@", "127.0.0.1:" + std::to_string(gBridge->port));
  replaceAll(request, "@JOB@", gBridge->job->ID);
  replaceAll(request, "@TOKEN@", gBridge->job->Token);
  replaceAll(request, "@ORIGIN@", vdx::extensionOrigin());

  std::string answer = sendAndRead(gBridge->port, request);
  // Whatever came back is HTTP from the bridge: it never answers in another protocol.
  check(answer.empty() || answer.starts_with("HTTP/1.1 "), "an answer that is not HTTP/1.1");

  auto view = gBridge->store.publicView(gBridge->job->ID);
  check(view.has_value(), "the live job vanished");
  if (vdx::jobs::isTerminalStatus(vdx::memberString(*view, "status"))) {
    if (gBridge->jobsMade >= kJobsPerBridge) {
      startBridge();
    } else {
      newJob(*gBridge);
    }
  }
  return 0;
}
