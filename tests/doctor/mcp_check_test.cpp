// The doctor's MCP check against stand-in children: every report shape, no child left behind.
#include "doctor/mcp_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include "doctor/reply_collector.h"
#include "fake_server.h"

namespace vdx::doctor {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::kInitializeReply;
using test::kToolsReply;

// Builds a shell command that prints `line` and a line feed. The line is single-quoted, so it must
// contain no single quote; none of the replies here do.
std::string echo(const std::string& line) { return "printf '%s\\n' '" + line + "'"; }

// Report when the two replies were not both collected, or carried no result: not ok, no name, no
// tools.
const Json kEmptyReport = {
    {"ok", false}, {"server_name", ""}, {"tool_count", 0}, {"tools", Json::array()}};
// Report for the expected server name with all three keyword-rank tools, in the order the reply
// listed them.
const Json kHealthyReport = {
    {"ok", true},
    {"server_name", "velmora"},
    {"tool_count", 3},
    {"tools", {"start_keyword_rank_check", "get_keyword_rank_check", "cancel_keyword_rank_check"}}};

struct ChildCase {
  const char* name;
  std::string script;
  Json report;
};

TEST(VerifyMCPStartup, ReportsWhatTheChildAnswered) {
  // Fields are reported only once replies 1 and 2 have both arrived; a child that closes its
  // output after reply 1 yields the empty report. Lines that are not JSON objects with id 1 or 2
  // are skipped, and a later line with the same id replaces an earlier one. A tools entry without
  // a string name counts as "". A numeric server name appears as its text. ok needs both the
  // expected name and all three keyword-rank tools.
  const ChildCase kCases[] = {
      {"exits at once", "exit 0", kEmptyReport},
      {"closes its output after the first reply",
       "read a; " + echo(kInitializeReply) + "; exec >&-; exec sleep 30", kEmptyReport},
      {"replies in order",
       "read a; read b; read c; " + echo(kInitializeReply) + "; " + echo(kToolsReply) +
           "; exec sleep 30",
       kHealthyReport},
      {"replies before reading anything", echo(kToolsReply) + "; " + echo(kInitializeReply),
       kHealthyReport},
      {"log lines, notifications, other ids and junk first",
       echo("[velmora-mcp] starting") + "; " + echo("not json {") + "; " + echo("[1,2]") + "; " +
           echo(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})") + "; " +
           echo(R"({"jsonrpc":"2.0","id":"1","result":{"serverInfo":{"name":"other"}}})") + "; " +
           echo(R"({"jsonrpc":"2.0","id":3,"result":{}})") + "; " + echo(kInitializeReply) + "; " +
           echo(kToolsReply) + "; exec sleep 30",
       kHealthyReport},
      {"last reply without its line feed",
       echo(kInitializeReply) + "; printf '%s' '" + std::string(kToolsReply) + "'", kHealthyReport},
      {"a later reply replaces an earlier one with the same id",
       echo(R"({"id":1,"result":{"serverInfo":{"name":"other"}}})") + "; " +
           echo(kInitializeReply) + "; " + echo(kToolsReply) + "; exec sleep 30",
       kHealthyReport},
      {"another server name",
       echo(R"({"id":1,"result":{"serverInfo":{"name":"velmora-2"}}})") + "; " + echo(kToolsReply) +
           "; exec sleep 30",
       {{"ok", false},
        {"server_name", "velmora-2"},
        {"tool_count", 3},
        {"tools",
         {"start_keyword_rank_check", "get_keyword_rank_check", "cancel_keyword_rank_check"}}}},
      {"a keyword-rank tool missing, extra tools listed",
       echo(kInitializeReply) + "; " +
           echo(R"({"id":2,"result":{"tools":[{"name":"start_keyword_rank_check"},{"name":"x"},)"
                R"({"name":"get_keyword_rank_check"},{"title":"no name"},7]}})") +
           "; exec sleep 30",
       {{"ok", false},
        {"server_name", "velmora"},
        {"tool_count", 5},
        {"tools", {"start_keyword_rank_check", "x", "get_keyword_rank_check", "", ""}}}},
      {"replies without results",
       echo(R"({"id":1,"error":{"code":-1}})") + "; " + echo(R"({"id":2.0,"result":{"tools":{}}})"),
       kEmptyReport},
      {"a numeric server name in its text form",
       echo(R"({"id":1,"result":{"serverInfo":{"name":42}}})") + "; " + echo(kToolsReply),
       {{"ok", false},
        {"server_name", "42"},
        {"tool_count", 3},
        {"tools",
         {"start_keyword_rank_check", "get_keyword_rank_check", "cancel_keyword_rank_check"}}}},
      {"much standard error before the replies",
       "head -c 3000000 /dev/zero | tr '\\0' e >&2; " + echo(kInitializeReply) + "; " +
           echo(kToolsReply) + "; exec sleep 30",
       kHealthyReport},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer child(c.script);
    // A 5 s time-out is far longer than any of these scripts needs, including the 3 MB of standard
    // error.
    EXPECT_EQ(verifyMCPStartup(child.path(), 5s), c.report);
    // Every child, even one still sleeping 30 s, must be killed and reaped by the time the check
    // returns.
    EXPECT_TRUE(child.gone());
  }
}

TEST(VerifyMCPStartup, SendsTheHandshakeAsThreeLines) {
  test::TempDir dir;
  const std::string received = dir.file("received");
  // The child saves exactly three input lines with head -n 3, then answers.
  FakeServer child("head -n 3 > '" + received + "'; " + echo(kInitializeReply) + "; " +
                   echo(kToolsReply));
  EXPECT_EQ(verifyMCPStartup(child.path(), 5s), kHealthyReport);
  std::ifstream in(received);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exact bytes: compact objects with sorted keys, one per line, where ids 1 and 2 match the
  // replies the collector accepts.
  EXPECT_EQ(text, R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
                  R"("clientInfo":{"name":"vdx-connector-doctor","version":"0.5.3"},)"
                  R"("protocolVersion":"2025-06-18"}})"
                  "\n"
                  R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                  "\n"
                  R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"
                  "\n");
}

TEST(VerifyMCPStartup, TimesOutWithTheChildsStandardError) {
  // The child answers initialize only, writes two lines to standard error, and then never sends
  // the tools reply.
  FakeServer child("read a; " + echo(kInitializeReply) +
                   "; echo 'catalog: loading' >&2; echo 'still here' >&2; exec sleep 30");
  auto start = std::chrono::steady_clock::now();
  Json report = verifyMCPStartup(child.path(), 700ms);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // On time-out the report has exactly three keys, and stderr holds everything the child wrote
  // there.
  EXPECT_EQ(report, (Json{{"ok", false},
                          {"error", "MCP startup check timed out"},
                          {"stderr", "catalog: loading\nstill here\n"}}));
  // The time-out is honoured and not overshot by much.
  EXPECT_GE(elapsed, 700ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_TRUE(child.gone());
}

TEST(VerifyMCPStartup, ChildThatNeverAnswersIsStoppedAfterEightSeconds) {
  FakeServer child("exec sleep 60");
  auto start = std::chrono::steady_clock::now();
  // Without a time-out argument, the default applies; the bounds below place it at about 8 s.
  Json report = verifyMCPStartup(child.path());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(report,
            (Json{{"ok", false}, {"error", "MCP startup check timed out"}, {"stderr", ""}}));
  EXPECT_GE(elapsed, 8s);
  EXPECT_LT(elapsed, 12s);
  EXPECT_TRUE(child.gone());
}

TEST(VerifyMCPStartup, EndlessOutputLineEndsReadingWithAnError) {
  // The line never ends: the check must not wait for its line feed or keep it all in memory.
  FakeServer child("exec tr '\\0' x < /dev/zero");
  auto start = std::chrono::steady_clock::now();
  Json report = verifyMCPStartup(child.path(), 5s);
  // The check must end on the line limit, well before the 5 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // A line-limit failure reports only ok and error, with no stderr field.
  EXPECT_EQ(report, (Json{{"ok", false}, {"error", kChildLineTooLongMessage}}));
  EXPECT_TRUE(child.gone());
}

TEST(VerifyMCPStartup, LongLineBeforeTheRepliesIsAnError) {
  // The 70000-byte line ends the check, even though valid replies follow it.
  FakeServer child("head -c 70000 /dev/zero | tr '\\0' x; echo; " + echo(kInitializeReply) + "; " +
                   echo(kToolsReply) + "; exec sleep 30");
  EXPECT_EQ(verifyMCPStartup(child.path(), 5s),
            (Json{{"ok", false}, {"error", kChildLineTooLongMessage}}));
  EXPECT_TRUE(child.gone());
}

TEST(VerifyMCPStartup, ExecutableThatCannotStartIsReportedWithTheSystemError) {
  test::TempDir dir;
  // The path names nothing in an empty temporary directory, so the process cannot start.
  Json report = verifyMCPStartup(dir.file("missing"), 5s);
  // Only ok and error are present, and the error carries the system's text for a missing file.
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report["ok"], false);
  EXPECT_NE(report["error"].get<std::string>().find("No such file or directory"), std::string::npos)
      << report.dump();
}

TEST(VerifyMCPStartup, ChildThatDoesNotReadItsInputDoesNotBlockTheCheck) {
  // The child closes its input at once, so writing the handshake fails; the replies it prints must
  // still be read and reported.
  FakeServer child("exec 0<&-; " + echo(kInitializeReply) + "; " + echo(kToolsReply));
  EXPECT_EQ(verifyMCPStartup(child.path(), 5s), kHealthyReport);
}

}  // namespace
}  // namespace vdx::doctor
