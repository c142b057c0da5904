// What an agent or a local process can pile onto the serve role without stopping it: thousands
// of long polls waiting at once, and hundreds of bridge connections that never finish a request.
// In both cases the connector keeps answering pings, the bridge keeps serving the extension, and
// the piled-up work ends properly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "load_support.h"

namespace vdx::loadtest {
namespace {

using Clock = std::chrono::steady_clock;

const Json kStartArgs = {{"asin", "B0ABCDEFGH"}, {"keywords", {"red shoes"}}};

long millisSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A serve process with a job that the extension has taken over (status "running"), so that the
// 15-second watch leaves it alone.
class ResourceLimits : public testing::Test {
 protected:
  void SetUp() override {
    serve_.handshake();
    auto started = serve_.callTool("start_keyword_rank_check", kStartArgs);
    ASSERT_TRUE(started.has_value());
    ASSERT_FALSE(started->value("isError", true)) << started->dump();
    auto url = pages_.next();
    ASSERT_TRUE(url.has_value());
    auto page = test::parsePageURL(*url);
    ASSERT_TRUE(page.has_value()) << *url;
    page_ = *page;
    auto view = post({{"status", "running"}});
    ASSERT_TRUE(view.has_value());
    updatedAt_ = (*view)["job"].value("updated_at", "");
  }

  void TearDown() override {
    const std::string err = serve_.stderrText();
    EXPECT_FALSE(reportsRace(err)) << err;
    EXPECT_TRUE(serve_.alive()) << err;
  }

  // One POST on a fresh connection; the extension's view it answers with.
  std::optional<Json> post(const Json& changes) {
    bridgeClient bridge(page_.port);
    auto answer = bridge.send("POST", page_.jobID, page_.token, jsonString(changes));
    EXPECT_TRUE(answer.has_value() && answer->status == 200)
        << (answer ? answer->body : "no answer");
    if (!answer || answer->status != 200) return std::nullopt;
    auto view = parseJSON(answer->body);
    if (!view) return std::nullopt;
    return *view;
  }

  // A ping and its answer; prints how long the answer took.
  void expectPingAnswered(const char* when) {
    const auto sent = Clock::now();
    auto pong = serve_.request("ping", Json::object(), std::chrono::seconds(30));
    EXPECT_TRUE(pong.has_value() && pong->contains("result")) << "no answer to a ping " << when;
    std::printf("[limits] ping %s answered in %ld ms\n", when, millisSince(sent));
  }

  vdx::test::TempDir home_;
  pageURLs pages_{home_.path()};
  serveProcess serve_{{{"HOME", home_.path()},
                       {"VDX_BROWSER_PATH", pages_.browserPath()},
                       {"VDX_EXTENSION_ID", std::nullopt}}};
  test::extensionPage page_;
  std::string updatedAt_;
};

TEST_F(ResourceLimits, ThousandsOfWaitingPollsLeavePingsAndTheBridgeAnswering) {
  constexpr int kPolls = 2000;
  constexpr int kFirstID = 100000;
  // Every poll waits for the next change of the job; none can end before the POST below.
  std::string burst;
  for (int i = 0; i < kPolls; ++i) {
    Json call = {
        {"jsonrpc", "2.0"},
        {"id", kFirstID + i},
        {"method", "tools/call"},
        {"params",
         {{"name", "get_keyword_rank_check"},
          {"arguments",
           {{"job_id", page_.jobID}, {"after_updated_at", updatedAt_}, {"wait_ms", 25000}}}}}};
    burst += jsonString(call) + "\n";
  }
  ASSERT_TRUE(serve_.write(burst));

  // The ping sent after the burst is answered while the polls wait. (A poll may still end by
  // its time-out first where starting 2,000 threads is very slow, as under a sanitizer on a
  // busy machine; such an answer carries the unchanged view.)
  std::set<int> answered;
  auto takePoll = [&](const Json& reply, const std::string& expectedUpdatedAt) {
    const int id = reply.value("id", 0);
    ASSERT_TRUE(id >= kFirstID && id < kFirstID + kPolls) << reply.dump();
    EXPECT_TRUE(answered.insert(id).second) << "two answers for id " << id;
    const Json& view = reply["result"]["structuredContent"];
    EXPECT_EQ(view.value("job_id", ""), page_.jobID) << reply.dump();
    if (!expectedUpdatedAt.empty()) {
      EXPECT_EQ(view.value("updated_at", ""), expectedUpdatedAt) << reply.dump();
      EXPECT_EQ(view["progress"], Json({{"step", 1}})) << reply.dump();
    }
  };
  const auto sent = Clock::now();
  ASSERT_TRUE(serve_.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n"));
  for (;;) {
    auto reply = serve_.next(std::chrono::seconds(60));
    ASSERT_TRUE(reply.has_value()) << "no answer to a ping behind " << kPolls << " waiting polls";
    if (reply->value("id", Json()) == 1) break;
    takePoll(*reply, "");
  }
  std::printf(
      "[limits] ping behind %d waiting polls answered in %ld ms (%zu polls had ended before); "
      "connector threads %ld\n",
      kPolls, millisSince(sent), answered.size(), test::procStatusField(serve_.pid(), "Threads"));

  // The bridge still serves the extension.
  bridgeClient bridge(page_.port);
  auto state = bridge.send("GET", page_.jobID, page_.token);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->status, 200) << state->body;

  // One change ends every poll still waiting, each with its own answer showing that change.
  auto changed = post({{"progress", {{"step", 1}}}});
  ASSERT_TRUE(changed.has_value());
  const std::string newUpdatedAt = (*changed)["job"].value("updated_at", "");
  const size_t endedEarly = answered.size();
  const auto posted = Clock::now();
  while (answered.size() < size_t(kPolls)) {
    auto reply = serve_.next(std::chrono::seconds(60));
    ASSERT_TRUE(reply.has_value())
        << "only " << answered.size() << " of " << kPolls << " polls answered";
    const bool timedOutBefore =
        (*reply)["result"]["structuredContent"].value("updated_at", "") == updatedAt_;
    takePoll(*reply, timedOutBefore ? "" : newUpdatedAt);
  }
  std::printf("[limits] %zu polls answered %ld ms after the change\n", size_t(kPolls) - endedEarly,
              millisSince(posted));
  expectPingAnswered("after the polls ended");
}

// A plain TCP connection to the bridge, kept open and left as the test made it.
class rawSocket {
 public:
  explicit rawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~rawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  rawSocket(const rawSocket&) = delete;
  rawSocket& operator=(const rawSocket&) = delete;
  bool ok() const { return fd_ >= 0; }
  void send(std::string_view text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

 private:
  int fd_ = -1;
};

TEST_F(ResourceLimits, HundredsOfIdleBridgeConnectionsLeaveTheConnectorServing) {
  constexpr int kIdle = 500;
  std::vector<std::unique_ptr<rawSocket>> idle;
  for (int i = 0; i < kIdle; ++i) {
    auto s = std::make_unique<rawSocket>(page_.port);
    ASSERT_TRUE(s->ok()) << "connection " << i << " refused";
    // Most say nothing; some stop in the middle of a request's head or body.
    if (i % 5 == 1) s->send("GET /v1/jobs/" + page_.jobID + " HTTP/1.1\r\nHost: 127.0.0.1");
    if (i % 5 == 2) {
      s->send("POST /v1/jobs/" + page_.jobID + " HTTP/1.1\r\nHost: 127.0.0.1:" +
              std::to_string(page_.port) + "\r\nX-VDX-MCP-Token: " + page_.token +
              "\r\nContent-Length: 100\r\n\r\n{\"status\":");
    }
    idle.push_back(std::move(s));
  }

  expectPingAnswered("with idle bridge connections open");
  // The extension's own requests still get through, and the agent sees their effect.
  bridgeClient bridge(page_.port);
  auto state = bridge.send("GET", page_.jobID, page_.token);
  ASSERT_TRUE(state.has_value()) << "the bridge did not answer beside " << kIdle << " idle ones";
  EXPECT_EQ(state->status, 200) << state->body;
  ASSERT_TRUE(post({{"status", "completed"}, {"result", {{"ok", true}}}}).has_value());
  auto poll = serve_.callTool("get_keyword_rank_check", {{"job_id", page_.jobID}});
  ASSERT_TRUE(poll.has_value());
  EXPECT_EQ((*poll)["structuredContent"].value("status", ""), "completed") << poll->dump();
  std::printf("[limits] %d idle bridge connections; connector threads %ld\n", kIdle,
              test::procStatusField(serve_.pid(), "Threads"));

  idle.clear();
  expectPingAnswered("after the idle connections closed");
  // A new job after all that: the bridge and the launcher still work.
  auto again = serve_.callTool("start_keyword_rank_check", kStartArgs);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->value("isError", true)) << again->dump();
  EXPECT_TRUE(pages_.next().has_value());
}

}  // namespace
}  // namespace vdx::loadtest
