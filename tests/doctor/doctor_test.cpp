// The doctor report: its keys, the agents' part and the real executable's self-test.
#include "doctor/doctor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "agents/agent_paths.h"
#include "agents/configure_agent.h"
#include "build_config.h"
#include "fake_server.h"

namespace vdx::doctor {
namespace {

using test::FakeServer;
using test::kInitializeReply;
using test::kToolsReply;

// Collects the keys in the order the object yields them, so comparing the result with a vector
// checks key order as well as key names.
std::vector<std::string> keysOf(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Top-level report keys in byte order; the report must list exactly these, in this order.
const std::vector<std::string> kReportKeys = {"agents",
                                              "configured_agent_count",
                                              "connector_version",
                                              "extension_id",
                                              "mcp",
                                              "native_host",
                                              "ok",
                                              "publisher"};

TEST(RunDoctor, CountsOnlyAgentsWithBothEntryAndSkill) {
  // The child prints both handshake replies at once, so the MCP part passes and only the agent
  // data varies between runs.
  FakeServer child("printf '%s\\n%s\\n' '" + std::string(kInitializeReply) + "' '" +
                   std::string(kToolsReply) + "'");
  test::TempDir home;
  // All three agents are configured in this temporary home, each pointing at the fake child.
  ASSERT_TRUE(agents::configureAgent("claude", home.path(), child.path()));
  ASSERT_TRUE(agents::configureAgent("cursor", home.path(), child.path()));
  ASSERT_TRUE(agents::configureAgent("codex", home.path(), child.path()));
  // Cursor without its skill file, Codex without its entry: neither counts.
  ASSERT_EQ(::unlink(agents::skillFilePath(home.path(), "cursor").c_str()), 0);
  ASSERT_EQ(::unlink(agents::agentPaths(home.path()).at("codex").c_str()), 0);

  // runDoctor takes the executable to check and the home whose agent configuration it reads.
  OrderedJson report = runDoctor(child.path(), home.path());
  EXPECT_EQ(keysOf(report), kReportKeys);
  EXPECT_EQ(report["ok"], true);
  // Only the agent that keeps both its entry and its skill file is counted.
  EXPECT_EQ(report["configured_agent_count"], 1);
  // Agents are listed in a fixed order that differs from the order they were configured in above.
  ASSERT_EQ(report["agents"].size(), 3u);
  EXPECT_EQ(report["agents"][0]["agent"], "codex");
  EXPECT_EQ(report["agents"][1]["agent"], "claude");
  EXPECT_EQ(report["agents"][1]["configured"], true);
  // The third agent still has its entry, so configured stays true even though its skill file is
  // gone.
  EXPECT_EQ(report["agents"][2]["configured"], true);
  EXPECT_EQ(report["agents"][2]["skill_installed"], false);
  // Records keep their field order inside the sorted report.
  EXPECT_EQ(
      keysOf(report["agents"][1]),
      (std::vector<std::string>{"agent", "configured", "skill_installed", "file", "skill_file"}));
}

TEST(RunDoctor, FailedCheckDoesNotDependOnTheAgents) {
  // The child exits at once without replying, so the MCP check fails.
  FakeServer child("exit 3");
  test::TempDir home;
  ASSERT_TRUE(agents::configureAgent("claude", home.path(), child.path()));
  OrderedJson report = runDoctor(child.path(), home.path());
  // ok is false because of the failed MCP check, yet every other field is still filled in, and the
  // agent is still counted.
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["configured_agent_count"], 1);
  EXPECT_EQ(report["connector_version"], "0.5.3");
  EXPECT_EQ(report["native_host"], "com.vendrix.agent_connector");
  EXPECT_EQ(report["publisher"], build::kPublisherDomain);
  // An MCP section with no usable replies has exactly these four keys, in this order and with
  // these empty values.
  EXPECT_EQ(report["mcp"].dump(), R"({"ok":false,"server_name":"","tool_count":0,"tools":[]})");
}

TEST(DoctorCommand, HealthyExecutablePassesInAFreshHome) {
  test::TempDir home;
  // An empty optional removes VDX_EXTENSION_ID from the child's environment, the same way nullopt
  // removes HOME elsewhere.
  auto run = test::runConnector({"doctor"}, {{"HOME", home.path()}, {"VDX_EXTENSION_ID", {}}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto report = OrderedJson::parse(run.out);
  EXPECT_EQ(keysOf(report), kReportKeys);
  EXPECT_EQ(report["ok"], true) << run.out;
  EXPECT_EQ(report["mcp"]["server_name"], "velmora");
  // With the variable unset, the report carries this built-in extension ID.
  EXPECT_EQ(report["extension_id"], "pajkhcemgbnlofidkejmacphbgnlifoe");
  EXPECT_EQ(report["configured_agent_count"], 0);
  const auto& tools = report["mcp"]["tools"];
  // tool_count must agree with the length of the tools list.
  EXPECT_EQ(report["mcp"]["tool_count"], tools.size());
  // The real server may list more tools, but these three must all be present.
  EXPECT_GE(tools.size(), 3u);
  for (const char* name :
       {"start_keyword_rank_check", "get_keyword_rank_check", "cancel_keyword_rank_check"}) {
    EXPECT_NE(std::find(tools.begin(), tools.end(), name), tools.end()) << name;
  }
  // Printed indented by two spaces, ending with one line feed.
  EXPECT_EQ(run.out.substr(0, 14), "{\n  \"agents\": ");
  EXPECT_EQ(run.out.back(), '\n');
}

TEST(DoctorCommand, StartIsTheSameSelfTestAndReportsTheExtensionID) {
  struct Case {
    const char* name;
    std::optional<std::string> extensionID;
    const char* reported;
  };
  // A set ID is reported as given. An empty ID falls back to the same built-in ID used when the
  // variable is unset.
  const Case kCases[] = {
      {"set", "abcdefghijklmnopabcdefghijklmnop", "abcdefghijklmnopabcdefghijklmnop"},
      {"empty", "", "pajkhcemgbnlofidkejmacphbgnlifoe"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    auto run =
        test::runConnector({"start"}, {{"HOME", home.path()}, {"VDX_EXTENSION_ID", c.extensionID}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto report = Json::parse(run.out);
    EXPECT_EQ(report["extension_id"], c.reported);
    EXPECT_TRUE(report.contains("mcp"));
  }
}

TEST(DoctorCommand, ConfiguredAgentsAreCounted) {
  test::TempDir home;
  // Both runs share one HOME, so doctor sees what configure wrote.
  const test::EnvChanges env = {{"HOME", home.path()}};
  // One configure call can name several agents.
  ASSERT_EQ(test::runConnector({"configure", "claude", "cursor"}, env).exitCode, 0);
  auto report = Json::parse(test::runConnector({"doctor"}, env).out);
  EXPECT_EQ(report["configured_agent_count"], 2);
  // Deleting one skill file drops the count from 2 to 1 on the next run.
  ASSERT_EQ(::unlink(agents::skillFilePath(home.path(), "cursor").c_str()), 0);
  report = Json::parse(test::runConnector({"doctor"}, env).out);
  EXPECT_EQ(report["configured_agent_count"], 1);
}

}  // namespace
}  // namespace vdx::doctor
