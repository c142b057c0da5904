// The stdio session of the real executable: framing, the reply shapes, bad input, shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mcp/limits.h"
#include "serve_harness.h"

namespace vdx::mcptest {
namespace {

// Splits on line feeds and drops them; text after the last line feed is not returned and fails the
// check, while empty input gives no lines and passes.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a line feed";
  return out;
}

// Each run gets a fresh HOME so that no state is left over from earlier runs; the input is the
// whole standard input of one serve process.
vdx::test::ProcessResult runServe(const std::string& input) {
  vdx::test::TempDir home;
  return vdx::test::runConnector({"serve"}, {{"HOME", home.path()}}, input);
}

TEST(ServeSession, HandshakeAnswersWithTheServerDescription) {
  ServeSession s;
  s.send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2099-01-01"},
            {"capabilities", Json::object()},
            {"clientInfo", {{"name", "test-client"}, {"version", "1"}}}}}});
  auto line = s.nextLine();
  ASSERT_TRUE(line.has_value());
  // Reply keys come out sorted, so the line is checked by its fixed start and end around the
  // instructions text; the client's unfamiliar protocol version is echoed back.
  EXPECT_TRUE(line->starts_with(
      R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
      R"("instructions":")"))
      << *line;
  EXPECT_TRUE(line->ends_with(
      R"(","protocolVersion":"2099-01-01","serverInfo":{"name":"velmora","version":"0.5.3"}}})"))
      << *line;
  Json reply = *parseJSON(*line);
  std::string instructions = reply["result"]["instructions"];
  EXPECT_NE(instructions.find("start_keyword_rank_check"), std::string::npos);
  EXPECT_NE(instructions.find("get_keyword_rank_check"), std::string::npos);

  // No reply to the notification: the next line answers the ping that follows it.
  s.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(s.request("ping", nullptr, 2), *parseJSON(R"({"jsonrpc":"2.0","id":2,"result":{}})"));

  // The cursor is accepted and ignored, and the result holds only the tools, with no cursor for a
  // further page.
  Json list = s.request("tools/list", {{"cursor", "x"}}, 3);
  std::vector<std::string> names;
  for (const auto& t : list["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"start_keyword_rank_check", "get_keyword_rank_check",
                                             "cancel_keyword_rank_check"}));
  EXPECT_EQ(list["result"].size(), 1u);

  // An empty or missing protocolVersion falls back to the server's default version.
  for (const char* version : {"", "absent"}) {
    SCOPED_TRACE(version);
    Json params = {{"clientInfo", {{"name", "x"}}}};
    if (std::string(version) != "absent") params["protocolVersion"] = version;
    EXPECT_EQ(s.request("initialize", params, 4)["result"]["protocolVersion"], "2025-06-18");
  }
  s.child().closeStdin();
  EXPECT_EQ(s.child().wait(), 0);
}

TEST(ServeSession, RepliesEchoIdsAndRefuseUnknownMethods) {
  // Each line probes one rule: a ping without id still gets a reply with a null id; string,
  // fractional and large ids are echoed as given; a duplicate id keeps the last value; case
  // matters in method names; a response message gets "Method not found"; and lines with a wrong or
  // missing jsonrpc, notifications and a bare null get no reply at all.
  const std::string input =
      R"({"jsonrpc":"2.0","method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":"abc","method":"ping"})"
      "\r\n"
      R"({"jsonrpc":"2.0","id":14.5,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":9007199254740992,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"id":18,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":7,"method":"nope"})"
      "\n"
      R"({"jsonrpc":"2.0","id":null,"method":"nope"})"
      "\n"
      R"({"jsonrpc":"2.0","method":"nope"})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":8,"result":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":9,"method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":13,"method":"PING"})"
      "\n"
      R"({"jsonrpc":"1.0","id":10,"method":"ping"})"
      "\n"
      R"({"id":11,"method":"ping"})"
      "\n"
      R"({"jsonrpc":2.0,"id":12,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"start_keyword_rank_check","arguments":[1]}})"
      "\n"
      R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"nope <x>"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":"x"})"
      "\n"
      "null\n"
      R"({"jsonrpc":"2.0","id":19,"method":"ping","params":null})";  // no final line feed
  auto r = runServe(input);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  auto got = lines(r.out);
  std::vector<std::string> want = {
      R"({"id":null,"jsonrpc":"2.0","result":{}})",
      R"({"id":"abc","jsonrpc":"2.0","result":{}})",
      R"({"id":14.5,"jsonrpc":"2.0","result":{}})",
      R"({"id":9007199254740992,"jsonrpc":"2.0","result":{}})",
      R"({"id":18,"jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32601,"message":"Method not found"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32601,"message":"Method not found"},"id":8,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32601,"message":"Method not found"},"id":13,"jsonrpc":"2.0"})",
      R"({"id":15,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":{\"code\":\"invalid_request\",\"message\":\"asin must be a 10-character Amazon ASIN\"}}","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"invalid_request","message":"asin must be a 10-character Amazon ASIN"}}}})",
      R"({"id":16,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":{\"code\":\"unknown_tool\",\"message\":\"Unknown tool: nope \\u003cx\\u003e\"}}","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"unknown_tool","message":"Unknown tool: nope \u003cx\u003e"}}}})",
      R"({"id":17,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":{\"code\":\"unknown_tool\",\"message\":\"Unknown tool: \"}}","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"unknown_tool","message":"Unknown tool: "}}}})",
      R"({"id":19,"jsonrpc":"2.0","result":{}})",
  };
  // Compared after sorting, so the test does not depend on the order in which replies are written.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(ServeSession, UndecodableLinesAreLoggedAndNeverAnswered) {
  const std::string input =
      "[1,2]\n"
      "not json\n"
      "{}{}\n"
      "\"text\"\n"
      "42\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"} x\n"
      "   \t \r\n"
      "\n"
      "null\n"
      " \xc2\xa0{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"ping\"}\xe2\x80\x83\r\n";
  auto r = runServe(input);
  EXPECT_EQ(r.exitCode, 0);
  // Six lines are logged: the array, the plain text, the two objects on one line, the string, the
  // number and the object followed by extra text. Blank or whitespace-only lines and the bare null
  // are skipped without a log.
  std::string oneLog = std::string(mcp::kInvalidInputLog) + "\n";
  std::string sixLogs;
  for (int i = 0; i < 6; ++i) sixLogs += oneLog;
  EXPECT_EQ(r.err, sixLogs);
  // Unicode space around a message is trimmed; invalid UTF-8 inside it reads as U+FFFD.
  EXPECT_EQ(r.out, "{\"id\":\"\xef\xbf\xbd\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(ServeSession, LinesUpToTheLimitAreReadLongerOnesEndTheSession) {
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The line is padded with spaces to exactly kMaxLineBytes bytes.
  std::string atLimit = ping + std::string(mcp::kMaxLineBytes - ping.size(), ' ');
  // The cap is on the line without its line end, "\r\n" as much as "\n".
  for (const char* end : {"\n", "\r\n", "\r", ""}) {
    SCOPED_TRACE(testing::PrintToString(end));
    auto ok = runServe(atLimit + end);
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  }

  std::string over = R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + atLimit + "\n";
  // The middle line is one byte over the limit; the ping after it is never answered because the
  // session has already ended with status 1.
  auto r = runServe(ping + "\n" + over.substr(0, mcp::kMaxLineBytes + 1) + "\n" + ping + "\n");
  EXPECT_EQ(r.exitCode, 1);
  auto got = lines(r.out);
  // Only the first ping's reply and the error document with ok false are written.
  ASSERT_EQ(got.size(), 2u) << r.out.substr(0, 400);
  EXPECT_EQ(got[0], "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}");
  auto doc = parseJSON(got[1]);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["ok"], false);
  EXPECT_EQ((*doc)["error"]["code"], "connector_error");
  EXPECT_TRUE((*doc)["error"]["message"].is_string());
}

TEST(ServeSession, TerminationSignalsEndTheProcessWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ServeSession s;
    EXPECT_EQ(s.request("ping", nullptr, 1)["result"], Json::object());
    s.child().sendSignal(sig);
    // Both SIGTERM and SIGINT end an idle session with status 0.
    EXPECT_EQ(s.child().wait(), 0);
  }
}

}  // namespace
}  // namespace vdx::mcptest
