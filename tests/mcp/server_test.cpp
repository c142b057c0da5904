// The server object in this process, writing to a pipe: the catalog in the session, catalog
// tool calls, and a bridge that cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "catalog/catalog_test_util.h"
#include "catalog/https_test_server.h"
#include "mcp/mcp_server.h"
#include "support/connector_process.h"

namespace vdx::mcp {
namespace {

using catalog::test::HttpsTestServer;
using catalog::test::ScriptedResponse;
using catalog::test::Signer;
using namespace std::chrono_literals;

// Reads the lines that the server under test writes into a pipe.
class OutputPipe {
 public:
  OutputPipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~OutputPipe() {
    close(read_);
    close(write_);
  }
  int writeEnd() const { return write_; }
  // The next line, or nothing when none arrives in time.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{read_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(read_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, size_t(n));
    }
  }
  Json message(std::chrono::milliseconds timeout = 10s) {
    auto text = line(timeout);
    if (!text) {
      ADD_FAILURE() << "no message";
      return Json();
    }
    return parseJSON(*text).value_or(Json());
  }

 private:
  int read_ = -1, write_ = -1;
  std::string buf_;
};

Json request(int id, const std::string& method, Json params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

Json callMessage(int id, const std::string& name, Json arguments) {
  return request(id, "tools/call", {{"name", name}, {"arguments", std::move(arguments)}});
}

std::vector<std::string> toolNames(const Json& reply) {
  std::vector<std::string> names;
  for (const auto& t : reply["result"]["tools"]) names.push_back(t["name"]);
  return names;
}

const std::vector<std::string> kBuiltIn = {"start_keyword_rank_check", "get_keyword_rank_check",
                                           "cancel_keyword_rank_check"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class CatalogSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certDir_ = new vdx::test::TempDir();
    certs_ = catalog::test::makeTestCertificates(certDir_->path());
  }
  static void TearDownTestSuite() {
    delete certDir_;
    certDir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(certs_.has_value()) << "openssl could not make the test certificates";
    https_ = std::make_unique<HttpsTestServer>(*certs_);
  }

  std::unique_ptr<mcpServer> newServer(bool withKey = true) {
    catalog::catalogSettings s;
    s.endpoint = https_->url();
    s.allowedHost = "127.0.0.1";
    if (withKey) s.publicKey = signer_.publicKeyText();
    s.caFile = certs_->caFile;
    auto manager = std::make_unique<catalog::catalogManager>(home_.path(), std::move(s));
    return std::make_unique<mcpServer>(std::move(manager), out_.writeEnd());
  }
  void serveCatalog(int version, const std::vector<std::string>& tools) {
    ScriptedResponse r;
    r.body = signer_.envelope(catalog::test::payloadWith(version, tools));
    https_->respond(r);
  }
  Json roundTrip(mcpServer& server, const Json& message) {
    server.handle(message);
    return out_.message();
  }

  static inline vdx::test::TempDir* certDir_ = nullptr;
  static inline std::optional<catalog::test::TestCertificates> certs_;
  vdx::test::TempDir home_;
  Signer signer_ = Signer::fresh();
  std::unique_ptr<HttpsTestServer> https_;
  OutputPipe out_;
};

TEST_F(CatalogSessionTest, ListChangedFollowsThePublisherKey) {
  auto withKey = newServer(true);
  EXPECT_EQ(roundTrip(*withKey, request(1, "initialize"))["result"]["capabilities"],
            *parseJSON(R"({"tools":{"listChanged":true}})"));
  auto without = newServer(false);
  EXPECT_EQ(roundTrip(*without, request(1, "initialize"))["result"]["capabilities"],
            *parseJSON(R"({"tools":{"listChanged":false}})"));
  serveCatalog(1, {catalog::test::featureTool("find_things")});
  EXPECT_EQ(toolNames(roundTrip(*without, request(2, "tools/list"))), kBuiltIn);
  EXPECT_EQ(https_->hits(), 0);
}

TEST_F(CatalogSessionTest, ChangeAfterInitializedIsAnnouncedBeforeTheListReply) {
  auto server = newServer();
  serveCatalog(1, {catalog::test::featureTool("zeta_feature"), catalog::test::capabilityTool(),
                   catalog::test::featureTool("alpha_feature")});
  server->handle(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  server->handle(request(2, "tools/list"));
  EXPECT_EQ(out_.line(), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  Json list = out_.message();
  EXPECT_EQ(toolNames(list),
            plus(kBuiltIn, {"get_vendrix_job", "cancel_vendrix_job", "alpha_feature",
                            "get_connector_capabilities", "zeta_feature"}));
  const Json& feature = list["result"]["tools"][5];
  EXPECT_EQ(feature["annotations"], *parseJSON(R"({"readOnlyHint":false,
      "destructiveHint":false,"idempotentHint":false,"openWorldHint":true})"));
  EXPECT_EQ(feature["inputSchema"]["required"], *parseJSON(R"(["query"])"));
}

TEST_F(CatalogSessionTest, ChangeBeforeInitializedIsNeverAnnounced) {
  auto server = newServer();
  serveCatalog(1, {catalog::test::capabilityTool()});
  // Only the capability tool: the generic job tools are not offered.
  EXPECT_EQ(toolNames(roundTrip(*server, request(1, "tools/list"))),
            plus(kBuiltIn, {"get_connector_capabilities"}));
  server->handle(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(roundTrip(*server, request(2, "ping"))["id"], 2);
  EXPECT_FALSE(out_.line(200ms).has_value());
}

TEST_F(CatalogSessionTest, TimerRefreshAnnouncesTheChangeOnceInitialized) {
  auto server = newServer();
  serveCatalog(1, {catalog::test::featureTool("find_things")});
  server->handle(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  server->startCatalogRefresh(50ms);
  EXPECT_EQ(out_.line(), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  server->stopTimers();
  EXPECT_EQ(https_->hits(), 1);  // later ticks fall inside the five-minute spacing
}

// Sends what this process writes to standard error into a pipe for the life of the object.
class CapturedStderr {
 public:
  CapturedStderr() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_ = fds[0];
    saved_ = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
  }
  ~CapturedStderr() {
    restore();
    close(read_);
  }
  // What has been written so far; standard error stays captured.
  std::string sofar() {
    char chunk[4096];
    for (ssize_t n; (n = ::read(read_, chunk, sizeof chunk)) > 0;) seen_.append(chunk, size_t(n));
    return seen_;
  }
  // Restores standard error and returns what was written meanwhile.
  std::string text() {
    restore();
    return sofar();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int read_ = -1, saved_ = -1;
  std::string seen_;
};

TEST_F(CatalogSessionTest, FailedRefreshIsLoggedAndTheListStillAnswered) {
  auto server = newServer();
  ScriptedResponse broken;
  broken.status = 500;
  https_->respond(broken);
  Json list;
  std::string log;
  {
    CapturedStderr err;
    list = roundTrip(*server, request(1, "tools/list"));
    log = err.text();
  }
  EXPECT_EQ(log, "[velmora-mcp] catalog refresh: catalog HTTP 500\n");
  EXPECT_EQ(toolNames(list), kBuiltIn);
}

// A timer refresh that hangs on the network must not hold back the extension watch of a job:
// the refresh here is still waiting for the catalog server when the watch closes the job.
TEST_F(CatalogSessionTest, HangingTimerRefreshDoesNotDelayTheExtensionWatch) {
  auto server = newServer();
  ScriptedResponse stalled;
  stalled.stallBeforeHeaders = true;
  https_->respond(stalled);
  ScopedEnv browser("VDX_BROWSER_PATH", "/bin/true");
  Json started = roundTrip(*server, callMessage(1, "start_keyword_rank_check",
                                                {{"asin", "B0ABCDEFGH"}, {"keywords", {"k"}}}));
  ASSERT_EQ(started["result"]["isError"], false) << started.dump();
  const std::string id = started["result"]["structuredContent"]["job_id"];
  // The refresh asks at 14 s and gives up 3 s later; the watch falls due at 15 s.
  CapturedStderr err;
  server->startCatalogRefresh(14s);
  std::string status;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    status = memberString(*server->store().publicView(id), "status");
    if (status != "opening_extension") break;
  }
  const int hitsWhenClosed = https_->hits();
  const std::string logWhenClosed = err.sofar();
  server->stopTimers();  // waits for the refresh to give up
  const std::string log = err.text();
  https_->release();
  EXPECT_EQ(status, "extension_not_detected");
  EXPECT_EQ(hitsWhenClosed, 1) << "the refresh had not started when the watch fired";
  EXPECT_EQ(logWhenClosed, "") << "the watch waited for the refresh to end";
  EXPECT_TRUE(log.starts_with("[velmora-mcp] catalog refresh: ")) << log;
}

TEST_F(CatalogSessionTest, CapabilityToolTakesNoArguments) {
  auto server = newServer();
  serveCatalog(1, {catalog::test::capabilityTool()});
  ASSERT_TRUE(server->catalog().refresh(true).has_value());
  Json answer = roundTrip(*server, callMessage(1, "get_connector_capabilities", Json::object()));
  EXPECT_EQ(answer["result"]["structuredContent"], *parseJSON(R"({"connector_version":"0.5.3",
      "supported_workflows":["velmora_and_index"],
      "note":"This is a Connector capability check, not a keyword-discovery result."})"));
  EXPECT_EQ(answer["result"]["isError"], false);
  // Arguments that are not an object count as none.
  Json listArgs = roundTrip(*server, callMessage(2, "get_connector_capabilities", Json::array()));
  EXPECT_EQ(listArgs["result"]["isError"], false);
  for (const char* args : {R"({"x":null})", R"({"verbose":true})"}) {
    SCOPED_TRACE(args);
    Json refused =
        roundTrip(*server, callMessage(3, "get_connector_capabilities", *parseJSON(args)));
    EXPECT_EQ(refused["result"]["isError"], true);
    EXPECT_EQ(
        refused["result"]["structuredContent"],
        *parseJSON(
            R"({"error":{"code":"invalid_request","message":"This tool takes no arguments"}})"));
  }
}

TEST_F(CatalogSessionTest, FeatureCallsStartFeatureJobs) {
  auto server = newServer();
  serveCatalog(1, {catalog::test::featureTool("find_things")});
  ASSERT_TRUE(server->catalog().refresh(true).has_value());

  Json refused = roundTrip(*server, callMessage(1, "find_things", {{"query", 5}}));
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(refused["result"]["structuredContent"]["error"]["code"], "invalid_request");

  // A browser that starts and exits leaves the job waiting for the extension.
  ScopedEnv browser("VDX_BROWSER_PATH", "/bin/true");
  Json started = roundTrip(*server, callMessage(2, "find_things", {{"query", "lamps"}}));
  Json job = started["result"]["structuredContent"];
  ASSERT_EQ(started["result"]["isError"], false) << started.dump();
  EXPECT_TRUE(job["job_id"].get<std::string>().starts_with("ag_"));
  EXPECT_EQ(job["status"], "opening_extension");
  EXPECT_EQ(job["request"], *parseJSON(R"({"feature_id":"find_things",
      "arguments":{"query":"lamps"},"min_extension_version":"2.1.0"})"));

  // One active job of either kind blocks a start of the other kind.
  Json busy = roundTrip(*server, callMessage(3, "start_keyword_rank_check",
                                             {{"asin", "B0ABCDEFGH"}, {"keywords", {"k"}}}));
  EXPECT_EQ(busy["result"]["structuredContent"]["error"]["code"], "busy");
  EXPECT_EQ(busy["result"]["structuredContent"]["active_job"]["job_id"], job["job_id"]);

  // Feature jobs are polled and cancelled with the generic tools only.
  Json polled = roundTrip(*server, callMessage(4, "get_vendrix_job", {{"job_id", job["job_id"]}}));
  EXPECT_EQ(polled["result"]["structuredContent"], job);
  Json wrongKind =
      roundTrip(*server, callMessage(5, "get_keyword_rank_check", {{"job_id", job["job_id"]}}));
  EXPECT_EQ(wrongKind["result"]["structuredContent"]["error"]["message"],
            "Ranking-check job was not found");
  Json cancelled =
      roundTrip(*server, callMessage(6, "cancel_vendrix_job", {{"job_id", job["job_id"]}}));
  EXPECT_EQ(cancelled["result"]["structuredContent"]["cancel_requested"], true);

  // Once the catalog drops the feature its name is unknown, but its job can still be polled.
  serveCatalog(2, {catalog::test::capabilityTool()});
  ASSERT_TRUE(server->catalog().refresh(true).has_value());
  Json gone = roundTrip(*server, callMessage(7, "find_things", {{"query", "lamps"}}));
  EXPECT_EQ(gone["result"]["structuredContent"]["error"],
            *parseJSON(R"({"code":"unknown_tool","message":"Unknown tool: find_things"})"));
  Json still = roundTrip(*server, callMessage(8, "get_vendrix_job", {{"job_id", job["job_id"]}}));
  EXPECT_EQ(still["result"]["isError"], false);
}

// Fills the descriptor table so that the next socket() fails, and restores it afterwards.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = dup(0);
    close(highest);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest + 8);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = dup(0)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorExhaustion() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST(ServerBridge, FailedBridgeStartClosesTheNewJob) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes open pipes to check memory; without free descriptors they fail.
  GTEST_SKIP() << "needs a process without sanitizers";
#endif
  OutputPipe out;
  vdx::test::TempDir home;
  auto server = std::make_unique<mcpServer>(
      std::make_unique<catalog::catalogManager>(home.path(), catalog::catalogSettings{}),
      out.writeEnd());
  Json start =
      callMessage(1, "start_keyword_rank_check", {{"asin", "B0ABCDEFGH"}, {"keywords", {"k"}}});
  {
    DescriptorExhaustion exhausted;
    server->handle(start);
  }
  Json failed = out.message();
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["structuredContent"]["error"]["code"], "internal_error");
  std::string message = failed["result"]["structuredContent"]["error"]["message"];
  EXPECT_FALSE(message.empty());

  // The job made for the failed start is closed: the next start is not refused as busy, and
  // it gets the same bridge error, because a failed start is never retried.
  server->handle(start);
  Json again = out.message();
  EXPECT_EQ(again["result"]["structuredContent"]["error"],
            failed["result"]["structuredContent"]["error"]);
}

}  // namespace
}  // namespace vdx::mcp
