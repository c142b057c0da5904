// Tool calls of the real executable with a stand-in browser: the keyword-rank road, the busy
// rule, long polls, cancellation and the id rules of the job tools.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "serve_harness.h"

namespace vdx::mcptest {
namespace {

// The ASIN has surrounding spaces and lower case, and the first two keywords differ only in case
// and inner spacing, so the echoed request shows trimming, upper-casing, collapsing of space runs
// and dropping of a case-insensitive duplicate.
const Json kStartArgs = {{"asin", " b0abcdefgh "},
                         {"keywords", {"Red  Shoes", "red shoes", "boots"}}};

// The structured content of a successful tool result.
Json content(const Json& result) {
  // An absent isError defaults to true here, so a reply without the flag fails; the structured
  // content is still returned so the test can go on and report further mismatches.
  EXPECT_EQ(result.value("isError", true), false) << result.dump();
  return result.value("structuredContent", Json());
}

// The mirror of content: an absent isError counts as false and fails, and the error object inside
// structuredContent is returned.
Json errorOf(const Json& result) {
  EXPECT_EQ(result.value("isError", false), true) << result.dump();
  return result.value("structuredContent", Json()).value("error", Json());
}

// Builds long-poll arguments from an earlier view, so the poll only answers once updated_at moves
// past that view's value or the wait runs out. A null waitMs leaves wait_ms out; any other value,
// even text, is passed as given so tests can probe how the server reads it.
Json waitArgs(const Json& view, const Json& waitMs) {
  Json args = {{"job_id", view["job_id"]}, {"after_updated_at", view["updated_at"]}};
  if (!waitMs.is_null()) args["wait_ms"] = waitMs;
  return args;
}

// The agent is fixed on the command line while the client introduces itself as codex, so the agent
// channel checked later shows which of the two wins.
TEST(ServeJobs, KeywordRankRoadFromStartToCompletion) {
  ServeSession s("extension", {"serve", "--agent", "cursor"});
  s.request("initialize", {{"clientInfo", {{"name", "codex"}}}}, 1);
  // Sent without waiting, since a notification gets no reply.
  s.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

  Json job = content(s.callTool("start_keyword_rank_check", kStartArgs, 2));
  std::string id = job["job_id"];
  // The "rk_" prefix plus 32 characters gives the 35.
  EXPECT_TRUE(id.starts_with("rk_") && id.size() == 35) << id;
  EXPECT_EQ(job["schema_version"], "1.0");
  // Besides the normalised ASIN and keywords, the request carries defaults for every option the
  // call left out.
  EXPECT_EQ(job["request"], *parseJSON(R"({"asin":"B0ABCDEFGH","keywords":["Red Shoes","boots"],
      "marketplace":"com","check_all_variations":true,"change_postcode":true,"postcode":"",
      "exclude_previously_viewed":false,"check_sponsored_rankings":false})"));
  // The page opened for the job carries the port, job id and token that bridge requests use.
  auto page = s.page(id);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->token.size(), 43u);

  // Long polls follow the job until the stand-in reports progress, then completion.
  Json view = job;
  int nextID = 3;
  // Each poll returns on any change of updated_at, so several rounds may pass before the status
  // moves on; nextID keeps every request id unique.
  while (view["status"] == "opening_extension") {
    view = content(s.callTool("get_keyword_rank_check", waitArgs(view, 20000), nextID++));
  }
  EXPECT_EQ(view["status"], "running");
  EXPECT_EQ(view["progress"], *parseJSON(R"({"done":1,"total":2})"));
  EXPECT_EQ(view["started_at"], "2026-01-01T00:00:00Z");
  // Until this release the job stays running, so the loop below is what sees it complete.
  s.releaseExtension();
  while (view["status"] == "running") {
    view = content(s.callTool("get_keyword_rank_check", waitArgs(view, 20000), nextID++));
  }
  EXPECT_EQ(view["status"], "completed");
  EXPECT_EQ(view["result"], *parseJSON(R"({"ranks":[{"keyword":"shoes","rank":3}]})"));
  // Completion is the last change of the job, so both stamps match.
  EXPECT_EQ(view["completed_at"], view["updated_at"]);

  // The extension saw the agent chosen on the command line, not the client's name. (Read before
  // the next start, whose stand-in browser writes the same file.)
  auto state = parseJSON(vdx::test::runProgram("/bin/cat", {s.dir() + "/state.json"}).out);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["agent_channel"], "cursor");
  EXPECT_EQ((*state)["cancel_requested"], false);
  EXPECT_EQ((*state)["job"]["job_id"], id);

  // The job stays answerable at once, and a new job may start.
  Json again = content(s.callTool("get_keyword_rank_check", waitArgs(view, 25000), nextID++));
  EXPECT_EQ(again, view);
  // A finished job no longer counts as active, so this start is not refused as busy.
  Json second = content(s.callTool("start_keyword_rank_check", kStartArgs, nextID++));
  EXPECT_NE(second["job_id"], view["job_id"]);
}

TEST(ServeJobs, SecondStartIsBusyWithTheActiveJob) {
  ServeSession s;
  Json first = content(s.callTool("start_keyword_rank_check", kStartArgs, 1));
  // Called without content because the whole error reply is needed: active_job sits next to error
  // in structuredContent.
  Json busy = s.callTool("start_keyword_rank_check", kStartArgs, 2);
  EXPECT_EQ(errorOf(busy),
            *parseJSON(R"({"code":"busy","message":"Another Connector job is already active"})"));
  EXPECT_EQ(busy["structuredContent"]["active_job"]["job_id"], first["job_id"]);
  EXPECT_EQ(busy["structuredContent"]["active_job"]["status"], "opening_extension");
  // A refused request leaves no job behind and is not "busy".
  Json refused = s.callTool("start_keyword_rank_check", {{"asin", "x"}}, 3);
  EXPECT_EQ(errorOf(refused)["code"], "invalid_request");
}

// "some-ide" is skipped, the padded mixed-case name is recognised as claude, and the later codex
// does not replace it, so the first recognised name sets the channel.
TEST(ServeJobs, AgentInferredFromTheFirstRecognisedClientName) {
  ServeSession s("read");
  s.request("initialize", {{"clientInfo", {{"name", "some-ide"}}}}, 1);
  s.request("initialize", {{"clientInfo", {{"name", " Claude-Code-VSCode "}}}}, 2);
  s.request("initialize", {{"clientInfo", {{"name", "codex"}}}}, 3);
  Json job = content(s.callTool("start_keyword_rank_check", kStartArgs, 4));
  auto page = s.page(job["job_id"]);
  ASSERT_TRUE(page.has_value());
  // The bridge GET returns the job state as the extension side reads it, including the agent
  // channel.
  auto state = bridgeRequest(page->port, "GET", "/v1/jobs/" + page->jobID, page->token);
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ((*parseJSON(state.body))["agent_channel"], "claude");
}

TEST(ServeJobs, FailedLaunchClosesTheJobAtOnce) {
  // The browser path points at nothing, so launching fails during the start call itself.
  ServeSession s("record", {"serve"}, {{"VDX_BROWSER_PATH", "/nonexistent/vdx-browser"}});
  Json job = content(s.callTool("start_keyword_rank_check", kStartArgs, 1));
  EXPECT_EQ(job["status"], "extension_not_detected");
  EXPECT_EQ(job["error"]["code"], "browser_launch_failed");
  EXPECT_EQ(job["completed_at"], job["updated_at"]);
  // The closed job does not block the next start, which gets a fresh id.
  Json next = content(s.callTool("start_keyword_rank_check", kStartArgs, 2));
  EXPECT_NE(next["job_id"], job["job_id"]);
}

TEST(ServeJobs, JobIDRulesOfGetAndCancel) {
  ServeSession s;
  Json job = content(s.callTool("start_keyword_rank_check", kStartArgs, 1));
  std::string realID = job["job_id"];
  // The 32 characters after "rk_", reused under the "ag_" prefix so that only the prefix differs
  // from the real id.
  std::string hex = realID.substr(3);
  struct Case {
    const char* tool;
    Json id;
    const char* message;
  };
  // The expected message depends on the tool and on the form of the id, so each case states its
  // own; a null id stands for a call with no job_id at all.
  const Case kCases[] = {
      {"get_keyword_rank_check", "rk_", "Ranking-check job was not found"},
      {"get_keyword_rank_check", "rk_ABCDEF", "Ranking-check job was not found"},
      {"get_keyword_rank_check", "ag_" + hex, "Ranking-check job was not found"},
      {"get_keyword_rank_check", "rk_0123456789abcdef0123456789abcdef",
       "Ranking-check job was not found"},
      {"get_keyword_rank_check", nullptr, "Ranking-check job was not found"},
      {"get_vendrix_job", realID, "Ranking-check job was not found"},
      {"get_vendrix_job", "ag_0123", "Ranking-check job was not found"},
      {"cancel_keyword_rank_check", "rk_", "Connector job was not found"},
      {"cancel_keyword_rank_check", "ag_" + hex, "Connector job was not found"},
      {"cancel_keyword_rank_check", 5, "Connector job was not found"},
      {"cancel_keyword_rank_check", "rk_0123456789abcdef0123456789abcdef",
       "Ranking-check job was not found"},
      {"cancel_vendrix_job", realID, "Connector job was not found"},
      {"cancel_vendrix_job", "ag_0123", "Ranking-check job was not found"},
  };
  // Ids start at 2 because 1 went to the start call.
  int id = 2;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.id.dump());
    Json args = c.id.is_null() ? Json::object() : Json{{"job_id", c.id}};
    Json err = errorOf(s.callTool(c.tool, args, id++));
    EXPECT_EQ(err["code"], "job_not_found");
    EXPECT_EQ(err["message"], c.message);
  }
}

TEST(ServeJobs, CancelRaisesTheRequestAndWakesAWaitingPoll) {
  ServeSession s;
  Json job = content(s.callTool("start_keyword_rank_check", kStartArgs, 1));
  auto page = s.page(job["job_id"]);
  ASSERT_TRUE(page.has_value());

  // A waiting poll does not hold up a ping sent after it.
  s.send({{"jsonrpc", "2.0"},
          {"id", 2},
          {"method", "tools/call"},
          {"params", {{"name", "get_keyword_rank_check"}, {"arguments", waitArgs(job, 20000)}}}});
  s.send({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}});
  // The ping's reply comes first, so the waiting poll does not block the reading of later input.
  auto first = s.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["id"], 3);

  Json cancelled = content(s.callTool("cancel_keyword_rank_check", {{"job_id", job["job_id"]}}, 4));
  EXPECT_EQ(cancelled["cancel_requested"], true);
  // Cancelling only raises a request for the extension to act on; the status does not change until
  // the extension reports.
  EXPECT_EQ(cancelled["status"], "opening_extension");
  EXPECT_NE(cancelled["updated_at"], job["updated_at"]);
  // The cancel changed updated_at, so the poll answers now with the new view.
  auto woken = s.next(10s);
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ((*woken)["id"], 2);
  Json polled = (*woken)["result"]["structuredContent"];
  EXPECT_EQ(polled["updated_at"], cancelled["updated_at"]);
  // The flag appears in the cancel reply but not in the polled job view.
  EXPECT_FALSE(polled.contains("cancel_requested"));

  auto state = bridgeRequest(page->port, "GET", "/v1/jobs/" + page->jobID, page->token);
  EXPECT_EQ((*parseJSON(state.body))["cancel_requested"], true);
  // Posting cancelled from the extension side is what actually ends the job.
  auto posted = bridgeRequest(page->port, "POST", "/v1/jobs/" + page->jobID, page->token,
                              R"({"status":"cancelled"})");
  EXPECT_EQ(posted.status, 200);

  // Cancelling a finished job changes nothing but still says the request was made.
  Json done = content(s.callTool("get_keyword_rank_check", {{"job_id", job["job_id"]}}, 5));
  EXPECT_EQ(done["status"], "cancelled");
  // The repeated cancel leaves updated_at as it was, so no poll would be woken by it.
  Json again = content(s.callTool("cancel_keyword_rank_check", {{"job_id", job["job_id"]}}, 6));
  EXPECT_EQ(again["status"], "cancelled");
  EXPECT_EQ(again["cancel_requested"], true);
  EXPECT_EQ(again["updated_at"], done["updated_at"]);
}

TEST(ServeJobs, WaitRulesOfThePoll) {
  ServeSession s;
  Json job = content(s.callTool("start_keyword_rank_check", kStartArgs, 1));
  auto page = s.page(job["job_id"]);
  ASSERT_TRUE(page.has_value());

  // No wait at all, or a short one, answers with the unchanged view well before the default.
  int id = 2;
  // Zero, a negative number and a fraction are all answered within the ten-second call timeout, so
  // none of them is read as the long default wait.
  for (const Json& wait : {Json(0), Json(-5), Json(300.9)}) {
    SCOPED_TRACE(wait.dump());
    Json view = content(s.callTool("get_keyword_rank_check", waitArgs(job, wait), id++, 10s));
    EXPECT_EQ(view["updated_at"], job["updated_at"]);
  }
  // Without "after_updated_at" the poll answers at once whatever the wait.
  Json first = content(s.callTool("get_keyword_rank_check",
                                  {{"job_id", job["job_id"]}, {"wait_ms", 25000}}, id++, 10s));
  EXPECT_EQ(first["job_id"], job["job_id"]);

  // A wait given as text means the default: still waiting after a second, answered as soon as
  // the extension posts.
  s.send({{"jsonrpc", "2.0"},
          {"id", 50},
          {"method", "tools/call"},
          {"params", {{"name", "get_keyword_rank_check"}, {"arguments", waitArgs(job, "100")}}}});
  // The text "100" is not taken as 100 ms: after a second and a half the poll is still waiting.
  EXPECT_FALSE(s.nextLine(1500ms).has_value());
  // An extension post changes updated_at, which wakes the waiting poll with the new status.
  auto posted = bridgeRequest(page->port, "POST", "/v1/jobs/" + page->jobID, page->token,
                              R"({"status":"waiting_for_login","user_action":"sign in"})");
  EXPECT_EQ(posted.status, 200);
  auto woken = s.next(10s);
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ((*woken)["id"], 50);
  EXPECT_EQ((*woken)["result"]["structuredContent"]["status"], "waiting_for_login");
}

TEST(ServeJobs, EndOfInputWaitsForThePollInFlight) {
  ServeSession s;
  Json job = content(s.callTool("start_keyword_rank_check", kStartArgs, 1));
  s.send({{"jsonrpc", "2.0"},
          {"id", 2},
          {"method", "tools/call"},
          {"params", {{"name", "get_keyword_rank_check"}, {"arguments", waitArgs(job, 1000)}}}});
  // Closing input while the one-second poll is waiting: the process lets the poll time out, writes
  // its reply with the unchanged view, then exits with status 0.
  s.child().closeStdin();
  auto reply = s.next(10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["id"], 2);
  EXPECT_EQ((*reply)["result"]["structuredContent"]["updated_at"], job["updated_at"]);
  EXPECT_EQ(s.child().wait(), 0);
}

TEST(ServeJobs, SignalAbandonsThePollInFlight) {
  ServeSession s;
  Json job = content(s.callTool("start_keyword_rank_check", kStartArgs, 1));
  s.send({{"jsonrpc", "2.0"},
          {"id", 2},
          {"method", "tools/call"},
          {"params", {{"name", "get_keyword_rank_check"}, {"arguments", waitArgs(job, 25000)}}}});
  // Checks the poll is still waiting before the signal arrives.
  EXPECT_FALSE(s.nextLine(300ms).has_value());
  s.child().sendSignal(SIGTERM);
  // The signal ends the process promptly with status 0 and without replying to the waiting poll,
  // so nothing more is written.
  EXPECT_EQ(s.child().wait(5s), 0);
  EXPECT_EQ(s.child().readRest(1s), "");
}

}  // namespace
}  // namespace vdx::mcptest
