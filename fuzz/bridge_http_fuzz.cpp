// Raw HTTP requests to the loopback bridge started in this process, served over a real
// connection by the same code that serves the extension page (or anything else on the machine);
// only the accept loop's hand-over to a pool thread is left out.
//
// Inputs may name the live job: "@HOST@" stands for "127.0.0.1:<port>", "@JOB@" for the job id,
// "@TOKEN@" for its token and "@ORIGIN@" for the extension's origin. After the request bytes
// the client stops sending, so the bridge must answer what it got and close the connection.
// A job that reached a final status is replaced by a new one; every 1000 jobs the store and the
// bridge are built afresh so that memory stays bounded over long runs.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/platform.h"
#include "base/process.h"
#include "jobs/bridge.h"
#include "jobs/job_store.h"

namespace {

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

// Reads each connection's answers to its end on a thread of its own that lives for the whole
// run: answers may be more than a socket buffer holds, and a thread per input would cost more
// than the input.
class answerCollector {
 public:
  answerCollector() : thread_([this] { run(); }) {}

  void start(int fd) {
    std::lock_guard lock(mu_);
    fd_ = fd;
    answer_.clear();
    done_ = false;
    cv_.notify_all();
  }

  std::string wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    return std::move(answer_);
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      int fd = -1;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return fd_ >= 0; });
        fd = std::exchange(fd_, -1);
      }
      std::string answer;
      char buf[16384];
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // closed by the bridge
        answer.append(buf, static_cast<size_t>(n));
      }
      std::lock_guard lock(mu_);
      answer_ = std::move(answer);
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int fd_ = -1;
  std::string answer_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

// Writes the request into one end of a connected socket pair and half-closes it; the bridge
// serves the other end on this thread, as it serves an accepted connection.
std::string sendAndRead(vdx::jobs::loopbackServer& bridge, std::string_view request) {
  static auto* collector = new answerCollector;  // never destroyed: its thread never ends
  int pair[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair");
  const int client = pair[0];
  collector->start(client);
  // Most requests fit in the socket buffer at once. The rest is written while the bridge
  // reads; it may also answer and close before reading everything, and what cannot be written
  // then is dropped, as a peer's would be.
  auto sendRest = [client, request](size_t sent, int flags) {
    while (sent < request.size()) {
      ssize_t n =
          ::send(client, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | flags);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    return sent;
  };
  size_t sent = sendRest(0, MSG_DONTWAIT);
  std::thread writer;
  if (sent < request.size()) {
    writer = std::thread([&sendRest, client, sent] {
      sendRest(sent, 0);
      ::shutdown(client, SHUT_WR);
    });
  } else {
    ::shutdown(client, SHUT_WR);
  }
  bridge.serveConnection(pair[1]);
  if (writer.joinable()) writer.join();
  std::string answer = collector->wait();
  ::close(client);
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

  std::string answer = sendAndRead(*gBridge->bridge, request);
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
