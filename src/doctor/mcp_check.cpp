// verifyMCPStartup: one `serve` child, three requests, one poll loop with a deadline.
#include "doctor/mcp_check.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "base/constants.h"
#include "base/process.h"
#include "doctor/reply_collector.h"

namespace vdx::doctor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 3> kRequiredTools = {
    "start_keyword_rank_check", "get_keyword_rank_check", "cancel_keyword_rank_check"};

std::string requestLines() {
  Json initialize = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "initialize"},
      {"params",
       {{"protocolVersion", kDefaultProtocolVersion},
        {"capabilities", Json::object()},
        {"clientInfo", {{"name", "vdx-connector-doctor"}, {"version", kConnectorVersion}}}}},
  };
  Json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  Json toolsList = {
      {"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}, {"params", Json::object()}};
  return jsonString(initialize) + "\n" + jsonString(initialized) + "\n" + jsonString(toolsList) +
         "\n";
}

// Writes to a child that may already be gone: the write then fails with EPIPE instead of the
// SIGPIPE ending this process. The signal is blocked for this thread only and a SIGPIPE raised
// by this write is taken off the pending set before the old mask returns.
void writeToChild(int fd, std::string_view data) {
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  sigpending(&pending);
  bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  (void)writeAll(fd, data);  // the check reports what the child answers, not how writing went
  sigpending(&pending);
  if (!pendingBefore && sigismember(&pending, SIGPIPE) == 1) {
    timespec zero{};
    sigtimedwait(&pipeOnly, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Bytes read from one stream before the deadline is looked at again, so that a child writing
// without pause cannot keep the check reading past its deadline.
constexpr size_t kReadBudgetBytes = size_t{1} << 20;

// Reads what is available on the child's standard error into `text` (up to the cap, the rest
// is dropped). Returns false once the stream has ended or failed.
bool drainStderr(int fd, std::string& text) {
  char buf[8192];
  for (size_t budget = kReadBudgetBytes; budget > 0;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      budget -= std::min(budget, static_cast<size_t>(n));
      size_t room = kMaxChildStderrBytes - std::min(text.size(), kMaxChildStderrBytes);
      text.append(buf, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

enum class Outcome { answered, ended, readFailed, timedOut };

struct ReadResult {
  Outcome outcome = Outcome::timedOut;
  Error error;
};

// Reads available standard output into `replies`. Returns nothing while reading must go on.
std::optional<ReadResult> readStdout(int fd, replyCollector& replies) {
  char buf[16384];
  for (size_t budget = kReadBudgetBytes; budget > 0;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      budget -= std::min(budget, static_cast<size_t>(n));
      auto fed = replies.feed(std::string_view(buf, static_cast<size_t>(n)));
      if (!fed) return ReadResult{Outcome::readFailed, fed.error()};
      if (replies.complete()) return ReadResult{Outcome::answered, {}};
      continue;
    }
    if (n == 0) {
      replies.finish();
      return ReadResult{replies.complete() ? Outcome::answered : Outcome::ended, {}};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return ReadResult{Outcome::readFailed, Error::fromErrno("read child output", errno)};
  }
  return std::nullopt;
}

ReadResult awaitReplies(const PipedChild& child, Clock::time_point deadline,
                        replyCollector& replies, std::string& stderrText) {
  bool stderrOpen = true;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ReadResult{Outcome::timedOut, {}};
    std::array<pollfd, 2> fds = {
        {{child.stdoutFd(), POLLIN, 0}, {stderrOpen ? child.stderrFd() : -1, POLLIN, 0}}};
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ReadResult{Outcome::readFailed, Error::fromErrno("poll child output", errno)};
    }
    if (fds[1].revents != 0) stderrOpen = drainStderr(child.stderrFd(), stderrText);
    if (fds[0].revents != 0) {
      if (auto result = readStdout(child.stdoutFd(), replies)) return *result;
    }
  }
}

const Json* member(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

}  // namespace

Json evaluateReplies(const Json& initializeReply, const Json& toolsReply) {
  std::string serverName =
      stringValue(member(member(member(&initializeReply, "result"), "serverInfo"), "name"));
  Json tools = Json::array();
  const Json* listed = member(member(&toolsReply, "result"), "tools");
  if (listed != nullptr && listed->is_array()) {
    for (const auto& entry : *listed) tools.push_back(stringValue(member(&entry, "name")));
  }
  bool ok = serverName == kMCPServerName;
  for (auto required : kRequiredTools) {
    ok = ok && std::find(tools.begin(), tools.end(), Json(required)) != tools.end();
  }
  size_t count = tools.size();
  return Json{{"ok", ok}, {"server_name", serverName}, {"tool_count", count}, {"tools", tools}};
}

Json verifyMCPStartup(const std::string& executable, std::chrono::milliseconds timeout) {
  auto child = PipedChild::start(Command{executable, {"serve"}});
  if (!child) return Json{{"ok", false}, {"error", child.error().message}};

  writeToChild(child->stdinFd(), requestLines());
  const auto deadline = Clock::now() + timeout;
  setNonBlocking(child->stdoutFd());
  setNonBlocking(child->stderrFd());

  replyCollector replies;
  std::string stderrText;
  ReadResult result = awaitReplies(*child, deadline, replies, stderrText);

  // Stopped in every case; reaping also guarantees no further writes to standard error.
  child->killAndReap();
  drainStderr(child->stderrFd(), stderrText);

  switch (result.outcome) {
    case Outcome::timedOut:
      return Json{{"ok", false}, {"error", kTimedOutMessage}, {"stderr", stderrText}};
    case Outcome::readFailed:
      return Json{{"ok", false}, {"error", result.error.message}};
    case Outcome::ended:
      // Output that ended before both replies counts as no reply at all.
      return evaluateReplies(Json(), Json());
    case Outcome::answered:
      break;
  }
  return evaluateReplies(replies.values().at(1), replies.values().at(2));
}

}  // namespace vdx::doctor
