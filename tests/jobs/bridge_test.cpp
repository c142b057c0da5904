// The loopback bridge over real sockets on 127.0.0.1, driven byte for byte.
#include "jobs/bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "jobs/wire.h"
#include "raw_http.h"

namespace vdx::jobs {
namespace {

using namespace std::chrono_literals;
using testing::httpReply;
using testing::rawConnection;
using testing::requestText;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The ID the bridge is built with. Its lower-case origin below, with no trailing slash, is the
// only Origin value the bridge accepts.
constexpr const char* kExtID = "abcdefghijklmnopabcdefghijklmnop";
constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

// The four headers of every JSON answer, each exactly once.
void expectJSONHeaders(const httpReply& r) {
  EXPECT_EQ(r.count("Content-Type"), 1u);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.count("Cache-Control"), 1u);
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // The allowed origin always names the configured extension, even on answers to requests that
  // sent no Origin header.
  EXPECT_EQ(r.count("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(r.count("Vary"), 1u);
  EXPECT_EQ(r.header("Vary"), "Origin");
  EXPECT_EQ(r.count("Content-Encoding"), 0u);
  EXPECT_EQ(r.count("Keep-Alive"), 0u);  // the library's default would claim a 5 s time-out
}

// Each test starts the bridge on a loopback port and creates one job with the "rk_" prefix.
// `host`, address plus that exact port, is the Host value the bridge accepts.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<int> started = bridge.start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    port = *started;
    host = "127.0.0.1:" + std::to_string(port);
    // The agent channel given here is what the job view reports as agent_channel.
    Result<jobRef> created = store.createWithPrefix(Json{{"asin", "B0X"}}, "rk_", "cursor");
    ASSERT_TRUE(created.has_value());
    j = *created;
  }

  std::string jobPath() const { return "/v1/jobs/" + j->ID; }
  // Appends the job's own token header to any extra headers.
  Headers withToken(Headers extra = {}) const {
    extra.emplace_back("X-VDX-MCP-Token", j->Token);
    return extra;
  }

  // One request on a fresh connection.
  httpReply send(const std::string& text, bool head = false) {
    // A fresh connection per call keeps earlier keep-alive state out of the answer.
    rawConnection c(port);
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c.send(text));
    // head tells the reader that no body follows, as for a HEAD request.
    std::optional<httpReply> r = c.readReply(head);
    EXPECT_TRUE(r.has_value()) << text.substr(0, 200);
    // A missing reply becomes an empty httpReply, so the test continues with failed expectations
    // instead of throwing.
    return r.value_or(httpReply{});
  }

  // The job's updated_at as the store holds it. Tests compare it to tell whether a request changed
  // the job.
  std::string updatedAt() { return store.publicView(j->ID).value()["updated_at"]; }
  // Spins until nowISO() differs from the stored stamp, so that a following update is bound to
  // produce a new updated_at.
  void letClockTick() {
    std::string now = updatedAt();
    while (nowISO() == now) std::this_thread::sleep_for(1us);
  }

  jobStore store;
  // Declared after the store it refers to, so the store is built first and destroyed last.
  loopbackServer bridge{store, kExtID};
  int port = 0;
  std::string host;
  jobRef j;
};

TEST_F(BridgeTest, StartTwiceGivesTheSamePort) {
  // A second start keeps the listener already open.
  Result<int> again = bridge.start();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, port);
  EXPECT_EQ(bridge.port(), port);
}

TEST_F(BridgeTest, GetAnswersTheExtensionView) {
  // No Origin header, an empty Origin (the "-" marker) and the extension's own origin are all
  // served.
  for (const char* origin : {"", "-", kOrigin}) {
    SCOPED_TRACE(origin);
    Headers headers;
    if (std::string_view(origin) == "-") {
      headers.emplace_back("Origin", "");
    } else if (*origin != '\0') {
      headers.emplace_back("Origin", origin);
    }
    httpReply r = send(requestText("GET", jobPath(), host, withToken(headers)));
    EXPECT_EQ(r.status, 200);
    expectJSONHeaders(r);
    // The body is exactly jsonString of the store's state for the job.
    EXPECT_EQ(r.body, jsonString(store.state(j->ID).value()));
    EXPECT_EQ(parseJSON(r.body).value()["agent_channel"], "cursor");
  }
  // The query string plays no part in routing.
  httpReply q = send(requestText("GET", jobPath() + "?x=1&y=" + j->ID, host, withToken()));
  EXPECT_EQ(q.status, 200);
}

TEST_F(BridgeTest, RefusedRequests) {
  Result<jobRef> other;
  {
    // A second job whose token must not open the first one.
    store.update(j->ID, {{"status", "completed"}});
    other = store.createWithPrefix(Json(), "ag_", "codex");
    ASSERT_TRUE(other.has_value());
  }
  const std::string path = jobPath();
  // An ID written in upper-case hex, which the route does not match.
  const std::string upperHex = "/v1/jobs/rk_" + std::string(32, 'A');
  struct Case {
    const char* name;
    std::string text;
    int status;
    const char* error;
  };
  // The answers show the order of checks: Host and Origin first (403), then the path shape (404),
  // then the token (401), then the method (405). A well-formed unknown ID gets 401, the same as a
  // wrong token. The token header name is case-insensitive, while methods are case-sensitive. A
  // lower-case "options" is therefore no preflight, and it fails on the missing token.
  const std::vector<Case> kCases = {
      {"localhost host", requestText("GET", path, "localhost:" + std::to_string(port), withToken()),
       403, "forbidden"},
      {"host without port", requestText("GET", path, "127.0.0.1", withToken()), 403, "forbidden"},
      {"host with other port", requestText("GET", path, "127.0.0.1:1", withToken()), 403,
       "forbidden"},
      {"no host", requestText("GET", path, "", withToken()), 403, "forbidden"},
      {"origin in upper case",
       requestText("GET", path, host,
                   withToken({{"Origin", "chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"}})),
       403, "forbidden"},
      {"other extension",
       requestText("GET", path, host,
                   withToken({{"Origin", "chrome-extension://pajkhcemgbnlofidkejmacphbgnlifoe"}})),
       403, "forbidden"},
      {"web origin", requestText("GET", path, host, withToken({{"Origin", "https://x.example"}})),
       403, "forbidden"},
      {"preflight from a foreign origin",
       requestText("OPTIONS", path, host, {{"Origin", "https://x.example"}}), 403, "forbidden"},
      {"root", requestText("GET", "/", host, withToken()), 404, "not_found"},
      {"trailing slash", requestText("GET", path + "/", host, withToken()), 404, "not_found"},
      {"upper-case prefix", requestText("GET", "/v1/jobs/RK_" + j->ID.substr(3), host, withToken()),
       404, "not_found"},
      {"upper-case hex", requestText("GET", upperHex, host, withToken()), 404, "not_found"},
      {"no digits", requestText("GET", "/v1/jobs/rk_", host, withToken()), 404, "not_found"},
      {"unknown well-formed id", requestText("GET", "/v1/jobs/rk_0123", host, withToken()), 401,
       "unauthorized"},
      {"other job's token", requestText("GET", path, host, {{"X-VDX-MCP-Token", (*other)->Token}}),
       401, "unauthorized"},
      {"token one character short",
       requestText("GET", path, host, {{"X-VDX-MCP-Token", j->Token.substr(1)}}), 401,
       "unauthorized"},
      {"no token", requestText("GET", path, host), 401, "unauthorized"},
      {"token header name in lower case is fine",
       requestText("PUT", path, host, {{"x-vdx-mcp-token", j->Token}}), 405, "method_not_allowed"},
      {"PUT with good token", requestText("PUT", path, host, withToken(), "{}"), 405,
       "method_not_allowed"},
      {"PUT with bad token", requestText("PUT", path, host, {{"X-VDX-MCP-Token", "x"}}, "{}"), 401,
       "unauthorized"},
      {"DELETE", requestText("DELETE", path, host, withToken()), 405, "method_not_allowed"},
      // Methods are case-sensitive tokens, known to the HTTP library or not.
      {"unknown method", requestText("FOO", path, host, withToken()), 405, "method_not_allowed"},
      {"one-letter method", requestText("X", path, host, withToken(), "{}"), 405,
       "method_not_allowed"},
      {"get in lower case", requestText("get", path, host, withToken()), 405, "method_not_allowed"},
      {"options in lower case is no preflight",
       requestText("options", path, host, {{"Origin", kOrigin}}), 401, "unauthorized"},
      {"unknown method, foreign origin",
       requestText("M-SEARCH", path, host, withToken({{"Origin", "https://x.example"}})), 403,
       "forbidden"},
      {"unknown method, other path", requestText("FOO", "/", host, withToken()), 404, "not_found"},
      {"POST with bad token", requestText("POST", path, host, {}, R"({"status":"x"})"), 401,
       "unauthorized"},
  };
  // Snapshot taken before any refused request is sent.
  const std::string before = updatedAt();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    httpReply r = send(c.text);
    EXPECT_EQ(r.status, c.status);
    expectJSONHeaders(r);
    // Every refusal body is the compact object holding only the error code.
    EXPECT_EQ(r.body, std::string(R"({"error":")") + c.error + "\"}");
  }
  EXPECT_EQ(updatedAt(), before);
  EXPECT_EQ(store.publicView(j->ID).value()["status"], "completed");
}

// HEAD is refused with the usual JSON headers and no body bytes. head=true keeps the reader from
// waiting for a body.
TEST_F(BridgeTest, HeadIsNotAllowedAndHasNoBody) {
  httpReply r = send(requestText("HEAD", jobPath(), host, withToken()), /*head=*/true);
  EXPECT_EQ(r.status, 405);
  expectJSONHeaders(r);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(BridgeTest, PreflightToAnyPath) {
  // Preflights get 204 on any path, without a token, whether or not Origin is sent.
  for (const std::string& path : {jobPath(), std::string("/anything/else"), std::string("/")}) {
    SCOPED_TRACE(path);
    for (const char* origin : {"", kOrigin}) {
      Headers headers;
      if (*origin != '\0') headers.emplace_back("Origin", origin);
      headers.emplace_back("Access-Control-Request-Method", "POST");
      rawConnection c(port);
      ASSERT_TRUE(c.send(requestText("OPTIONS", path, host, headers)));
      std::optional<httpReply> r = c.readReply();
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, 204);
      const std::pair<const char*, const char*> kExpected[] = {
          {"Access-Control-Allow-Origin", kOrigin},
          {"Access-Control-Allow-Headers", "Content-Type, X-VDX-MCP-Token"},
          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
          {"Access-Control-Allow-Private-Network", "true"},
          {"Access-Control-Max-Age", "600"},
          {"Vary", "Origin"},
      };
      for (const auto& [name, value] : kExpected) {
        EXPECT_EQ(r->count(name), 1u) << name;
        EXPECT_EQ(r->header(name), value) << name;
      }
      // No Content-Type, Cache-Control or Content-Length headers appear, since a 204 has no body.
      EXPECT_EQ(r->count("Content-Type"), 0u);
      EXPECT_EQ(r->count("Cache-Control"), 0u);
      EXPECT_EQ(r->count("Content-Length"), 0u);
      EXPECT_EQ(r->count("Keep-Alive"), 0u);
      EXPECT_TRUE(r->body.empty());
      // Nothing follows the preflight on the connection: the next answer is for the next request.
      ASSERT_TRUE(c.send(requestText("GET", jobPath(), host, withToken())));
      std::optional<httpReply> next = c.readReply();
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->status, 200);
    }
  }
}

// Each of these bodies still counts as an update: updated_at moves and the status stays at its
// initial "opening_extension".
TEST_F(BridgeTest, PostBodiesThatMeanNoChanges) {
  struct Case {
    const char* name;
    // nullopt sends no Content-Length header and no body.
    std::optional<std::string> body;  // nullopt: no Content-Length at all
  };
  const Case kCases[] = {
      {"no body", std::nullopt},   {"empty", ""},
      {"white space", " \r\n\t "}, {"null", "null"},
      {"padded null", " null\n"},  {"empty object", "{}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string before = updatedAt();
    // Without waiting for the clock, a fast POST could keep the same stamp and fail the NE check
    // below.
    letClockTick();
    httpReply r = send(requestText("POST", jobPath(), host, withToken(), c.body));
    EXPECT_EQ(r.status, 200);
    expectJSONHeaders(r);
    Json view = parseJSON(r.body).value();
    EXPECT_NE(view["job"]["updated_at"], before);
    EXPECT_EQ(view["job"]["status"], "opening_extension");
  }
}

TEST_F(BridgeTest, PostBodiesThatAreRefused) {
  // Anything but one JSON object, null or blank text is refused: arrays, scalars, truncated text,
  // two objects, and "nul".
  for (const char* body : {"[]", "\"text\"", "3", "true", "{", "{} {}", "{\"status\":}", "nul"}) {
    SCOPED_TRACE(body);
    const std::string before = updatedAt();
    rawConnection c(port);
    ASSERT_TRUE(c.send(requestText("POST", jobPath(), host, withToken(), std::string(body))));
    std::optional<httpReply> r = c.readReply();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 400);
    expectJSONHeaders(*r);
    EXPECT_EQ(r->body, R"({"error":"invalid_json"})");
    // The refused body changed nothing about the job.
    EXPECT_EQ(updatedAt(), before);
    // The body was read in full, so the connection stays usable.
    ASSERT_TRUE(c.send(requestText("GET", jobPath(), host, withToken())));
    std::optional<httpReply> next = c.readReply();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->status, 200);
  }
}

TEST_F(BridgeTest, PostUpdatesTheJobAndGetShowsIt) {
  const std::string body =
      R"({"status":"running","progress":{"done":1,"note":"<a&b>"},"token":"x","job_id":"rk_1"})";
  httpReply r = send(
      requestText("POST", jobPath(), host,
                  withToken({{"Content-Type", "application/json"}, {"Origin", kOrigin}}), body));
  EXPECT_EQ(r.status, 200);
  expectJSONHeaders(r);
  Json view = parseJSON(r.body).value();
  EXPECT_EQ(view["job"]["status"], "running");
  EXPECT_EQ(view["job"]["progress"], (Json{{"done", 1}, {"note", "<a&b>"}}));
  EXPECT_EQ(view["job"]["job_id"], j->ID);
  // Compact, HTML-safe, keys in byte order, no final line feed.
  EXPECT_NE(r.body.find(R"("note":"\u003ca\u0026b\u003e")"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.front(), '{');
  EXPECT_EQ(r.body.back(), '}');
  // Keys in byte order: "agent_channel" sorts before "cancel_requested".
  EXPECT_LT(r.body.find("\"agent_channel\""), r.body.find("\"cancel_requested\""));

  httpReply g = send(requestText("GET", jobPath(), host, withToken()));
  // A later GET returns exactly the bytes the POST answered with.
  EXPECT_EQ(g.body, r.body);
}

TEST_F(BridgeTest, CancelRequestShowsInTheView) {
  store.requestCancel(j->ID);
  httpReply r = send(requestText("GET", jobPath(), host, withToken()));
  EXPECT_EQ(parseJSON(r.body).value()["cancel_requested"], true);
}

// A JSON object of exactly `size` bytes.
std::string objectOfSize(size_t size) {
  // Head is 13 bytes and tail 2, so the filler is size minus 15 'a's; for example, size 20 gives 5
  // of them. size must be at least 15.
  std::string head = R"({"progress":")";
  std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST_F(BridgeTest, BodyLimitIsExactlyOneMebibyte) {
  httpReply ok =
      send(requestText("POST", jobPath(), host, withToken(), objectOfSize(kMaxBridgeBodyBytes)));
  EXPECT_EQ(ok.status, 200);
  // The stored progress string is the filler: kMaxBridgeBodyBytes minus 15 characters.
  EXPECT_EQ(store.publicView(j->ID).value()["progress"].get<std::string>().size(),
            kMaxBridgeBodyBytes - 15);

  const std::string before = updatedAt();
  rawConnection c(port);
  ASSERT_TRUE(c.send(
      requestText("POST", jobPath(), host, withToken(), objectOfSize(kMaxBridgeBodyBytes + 1))));
  std::optional<httpReply> tooBig = c.readReply();
  ASSERT_TRUE(tooBig.has_value());
  EXPECT_EQ(tooBig->status, 400);
  expectJSONHeaders(*tooBig);
  EXPECT_EQ(tooBig->body, R"({"error":"invalid_json"})");
  EXPECT_EQ(tooBig->header("Connection"), "close");
  // The oversized body is left unread, so the bridge ends the connection rather than reading it as
  // further requests.
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_EQ(updatedAt(), before);
}

TEST_F(BridgeTest, ChunkedBodyIsReadAndCappedToo) {
  auto chunked = [&](const std::string& body) {
    std::string text =
        requestText("POST", jobPath(), host, withToken({{"Transfer-Encoding", "chunked"}}));
    // The body goes out in 100000-byte chunks, each prefixed by its size in hex, then a zero-size
    // chunk ends it.
    for (size_t at = 0; at < body.size(); at += 100000) {
      std::string piece = body.substr(at, 100000);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      text += size + piece + "\r\n";
    }
    return text + "0\r\n\r\n";
  };
  httpReply ok = send(chunked(R"({"status":"chunked"})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(parseJSON(ok.body).value()["job"]["status"], "chunked");

  // The cap applies to the decoded chunked body, just as it does to a Content-Length body.
  httpReply tooBig = send(chunked(objectOfSize(kMaxBridgeBodyBytes + 1)));
  EXPECT_EQ(tooBig.status, 400);
  EXPECT_EQ(tooBig.body, R"({"error":"invalid_json"})");
}

// Unknown methods on one keep-alive connection: sent in pieces, pipelined, and followed by a
// request the bridge serves.
TEST_F(BridgeTest, UnknownMethodsKeepTheConnectionInStep) {
  rawConnection c(port);
  const std::string foo = requestText("FOO", jobPath(), host, withToken());
  // Only the first two bytes of the method go out, then a pause, so the method must be assembled
  // across reads.
  ASSERT_TRUE(c.send(foo.substr(0, 2)));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(c.send(foo.substr(2)));
  std::optional<httpReply> first = c.readReply();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 405);

  // The one-letter method and a GET are sent in one write. The 405 must not swallow the GET that
  // follows it.
  ASSERT_TRUE(c.send(requestText("Q", jobPath(), host, withToken()) +
                     requestText("GET", jobPath(), host, withToken())));
  std::optional<httpReply> second = c.readReply();
  std::optional<httpReply> third = c.readReply();
  ASSERT_TRUE(second.has_value() && third.has_value());
  EXPECT_EQ(second->body, R"({"error":"method_not_allowed"})");
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(parseJSON(third->body).value()["job"]["job_id"], j->ID);
}

// Requests the HTTP library refuses by itself, before any handler: one answer each, then the
// connection ends, so what remains of such a request is never answered as further requests.
TEST_F(BridgeTest, RequestsTheLibraryCannotParseGetOneAnswerAndEndTheConnection) {
  // A 10000-byte Cookie header, a 5000-character method, a 9000-byte query, and a request line
  // with no target.
  const std::string bigHeader =
      requestText("GET", jobPath(), host, withToken({{"Cookie", std::string(10000, 'c')}}));
  const std::string longMethod =
      std::string(5000, 'A') + " " + jobPath() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  const std::string longTarget =
      requestText("GET", jobPath() + "?" + std::string(9000, 'x'), host, withToken());
  const std::string brokenLine = "GET\r\nHost: " + host + "\r\n\r\n";
  for (const std::string& request : {bigHeader, longMethod, longTarget, brokenLine}) {
    SCOPED_TRACE(request.substr(0, 40));
    rawConnection c(port);
    // A request the bridge would answer follows on the same connection.
    ASSERT_TRUE(c.send(request + requestText("GET", jobPath(), host, withToken())));
    std::optional<httpReply> r = c.readReply();
    ASSERT_TRUE(r.has_value());
    // The library answers with 400 or 414, depending on which of its limits was hit.
    EXPECT_TRUE(r->status == 400 || r->status == 414) << r->status;
    // The GET appended after the bad request is never answered.
    EXPECT_TRUE(c.closedByPeer());
  }
}

// Empty lines before a request line are skipped, also between pipelined requests.
TEST_F(BridgeTest, EmptyLinesBeforeARequestAreIgnored) {
  rawConnection c(port);
  // "\r\n\n" comes before the first request and "\r\n" sits between the two.
  ASSERT_TRUE(c.send("\r\n\n" + requestText("GET", jobPath(), host, withToken()) + "\r\n" +
                     requestText("GET", jobPath(), host, withToken())));
  for (int i = 0; i < 2; ++i) {
    std::optional<httpReply> r = c.readReply();
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ(r->status, 200);
  }
}

TEST_F(BridgeTest, KeepAliveServesManyRequestsAndRefusedBodiesEndTheConnection) {
  rawConnection c(port);
  // Twenty POSTs on one keep-alive connection, each answered with 200.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(c.send(requestText("POST", jobPath(), host, withToken(),
                                   R"({"progress":)" + std::to_string(i) + "}")));
    std::optional<httpReply> r = c.readReply();
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ(r->status, 200);
  }
  // A refused request whose body is never read: the answer says so and the connection ends,
  // so the unread body is never taken for a request.
  ASSERT_TRUE(
      c.send(requestText("POST", "/elsewhere", host, withToken(), "GET / HTTP/1.1\r\n\r\n")));
  std::optional<httpReply> r = c.readReply();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 404);
  // The 404 comes without reading the body, so the answer announces close; the body, which looks
  // like a request, is never served.
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(BridgeTest, LibraryExtrasDoNotChangeAnswers) {
  // Compression and ranges the HTTP library offers are not applied to bridge answers.
  httpReply r = send(
      requestText("GET", jobPath(), host,
                  withToken({{"Accept-Encoding", "gzip, deflate, br"}, {"Range", "bytes=0-3"}})));
  EXPECT_EQ(r.status, 200);
  expectJSONHeaders(r);
  EXPECT_EQ(r.body, jsonString(store.state(j->ID).value()));
  // A multipart content type does not make the body anything but JSON text.
  httpReply m = send(requestText("POST", jobPath(), host,
                                 withToken({{"Content-Type", "multipart/form-data; boundary=xyz"}}),
                                 R"({"status":"m"})"));
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(parseJSON(m.body).value()["job"]["status"], "m");
}

TEST_F(BridgeTest, IdleConnectionsDoNotStarveNewRequests) {
  std::vector<std::unique_ptr<rawConnection>> idle;
  // Two hundred open connections, every other one stalled in the middle of a request line.
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<rawConnection>(port));
    ASSERT_TRUE(idle.back()->ok());
  }
  // Half of them even hold a request open half-way.
  for (size_t i = 0; i < idle.size(); i += 2) {
    ASSERT_TRUE(idle[i]->send("GET " + jobPath() + " HTTP/1.1\r\nHost: "));
  }
  // A new connection must still be answered while all of these stay open.
  httpReply r = send(requestText("GET", jobPath(), host, withToken()));
  EXPECT_EQ(r.status, 200);
}

TEST_F(BridgeTest, CloseCutsOpenConnectionsAtOnce) {
  rawConnection idle(port);
  ASSERT_TRUE(idle.send(requestText("GET", jobPath(), host, withToken())));
  ASSERT_TRUE(idle.readReply().has_value());  // now an idle keep-alive connection
  rawConnection halfway(port);
  // A POST promising 100 body bytes but sending only 5, so the server is left waiting mid-body.
  ASSERT_TRUE(halfway.send("POST " + jobPath() + " HTTP/1.1\r\nHost: " + host +
                           "\r\nX-VDX-MCP-Token: " + j->Token +
                           "\r\nContent-Length: 100\r\n\r\n{\"sta"));
  rawConnection headersOnly(port);
  ASSERT_TRUE(headersOnly.send("GET / HTTP/1.1\r\nHost: 127"));
  std::this_thread::sleep_for(50ms);  // let the server pick the requests up

  auto start = std::chrono::steady_clock::now();
  // close must return promptly while these three connections are stalled.
  EXPECT_TRUE(bridge.close().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(idle.closedByPeer(2000));
  EXPECT_TRUE(halfway.closedByPeer(2000));
  EXPECT_TRUE(headersOnly.closedByPeer(2000));
  // The unfinished POST was never applied to the job.
  EXPECT_EQ(store.publicView(j->ID).value()["status"], "opening_extension");

  rawConnection late(port);
  // After close, at least one of connect, send, or a reply within 1 s must fail.
  EXPECT_FALSE(late.ok() && late.send(requestText("GET", jobPath(), host, withToken())) &&
               late.readReply(false, 1000).has_value());
  EXPECT_TRUE(bridge.close().has_value());  // a second close does nothing
}

// Writes `request` into a socket pair whose other end the bridge serves on this thread, and
// returns all it answered before closing.
std::string serveOnThisThread(loopbackServer& bridge, const std::string& request) {
  int pair[2];
  // Returns "socketpair" on failure, which matches no expected answer.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "socketpair";
  (void)::send(pair[0], request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(pair[0], SHUT_WR);
  // Runs on the calling thread. The recv loop below ends only once the bridge's end is closed.
  bridge.serveConnection(pair[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(pair[0], buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(pair[0]);
  return answer;
}

TEST_F(BridgeTest, AConnectionServedOnTheCallersThreadIsAnsweredLikeAnAcceptedOne) {
  const std::string get = requestText("GET", jobPath(), host, withToken());
  std::string answer = serveOnThisThread(bridge, get + get);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // Searching from offset 1 finds a second status line, so both pipelined GETs were answered on
  // one connection.
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n", 1), std::string::npos) << "keep-alive";
  EXPECT_NE(answer.find("\"job_id\":\"" + j->ID + "\""), std::string::npos) << answer;

  ASSERT_TRUE(bridge.close().has_value());
  // After close, serveConnection writes nothing and only closes the socket.
  EXPECT_EQ(serveOnThisThread(bridge, get), "");  // closed: the socket is only closed
}

TEST(BridgeLifecycle, CloseBeforeStartDoesNothing) {
  jobStore store;
  loopbackServer bridge(store, kExtID);
  EXPECT_TRUE(bridge.close().has_value());
  // A bridge that never started reports port 0, and close still succeeds.
  EXPECT_EQ(bridge.port(), 0);
}

}  // namespace
}  // namespace vdx::jobs
