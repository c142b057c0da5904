// The real executable's status, detect, configure and uninstall-config in a temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_test_files.h"
#include "agents/codex_toml.h"
#include "agents/skill_template.h"
#include "base/json.h"
#include "build_config.h"
#include "support/connector_process.h"

namespace vdx::agents {
namespace {

namespace fs = std::filesystem;
using fixture::backupsOf;
using fixture::exists;
using fixture::namesIn;
using fixture::readText;
using fixture::writeText;

// One agentState as the command prints it, indented for its place inside "results"/"agents".
std::string stateText(const std::string& home, const std::string& agent, bool configured,
                      bool managed, bool removed = false) {
  // Any agent name other than "codex" or "claude" gets Cursor's path.
  const std::string file = agent == "codex"    ? home + "/.codex/config.toml"
                           : agent == "claude" ? home + "/.claude.json"
                                               : home + "/.cursor/mcp.json";
  // The indentation is that of an element inside a top-level array, so the text can be spliced
  // into "results" or "agents" verbatim.
  std::string text = "    {\n      \"agent\": \"" + agent + "\",\n";
  // The state members are in a fixed, unsorted order: agent, configured, skill_installed, managed,
  // file, skill_file, removed.
  text += std::string("      \"configured\": ") + (configured ? "true" : "false") + ",\n";
  // Every expectation built here treats the skill as installed exactly when the agent is
  // configured.
  text += std::string("      \"skill_installed\": ") + (configured ? "true" : "false") + ",\n";
  // "managed" appears only when true and is omitted otherwise.
  if (managed) text += "      \"managed\": true,\n";
  text += "      \"file\": \"" + file + "\",\n";
  text += "      \"skill_file\": \"" + home + "/." + agent + "/skills/velmora/SKILL.md\"";
  if (removed) text += ",\n      \"removed\": true";
  // No trailing comma or newline; callers join states with ",\n".
  return text + "\n    }";
}

std::string statusText(const std::string& states) {
  // The expected document has four members in ascending key order and no "ok" member; the version
  // is fixed at "0.5.3".
  return "{\n  \"agents\": [\n" + states +
         "\n  ],\n  \"connector\": \"Vendrix Agent Connector\",\n  \"publisher\": \"" +
         build::kPublisherDomain + "\",\n  \"version\": \"0.5.3\"\n}\n";
}

class AgentCommandsTest : public ::testing::Test {
 protected:
  // The home name holds a space and the characters "<&>" to check quoting and escaping; `dir_` is
  // declared before `home_`, so it exists when `home_` is built from it.
  AgentCommandsTest() : home_(dir_.path() + "/home <&> x") { fs::create_directory(home_); }
  vdx::test::ProcessResult run(const std::vector<std::string>& args) {
    // Only HOME is set, so every file the connector reads or writes lands under the temporary
    // home.
    return vdx::test::runConnector(args, {{"HOME", home_}});
  }
  std::string file(const std::string& relative) const { return home_ + "/" + relative; }
  // The resolved path of the connector, which the expectations compare against the command the
  // configuration names.
  const std::string exe_ = fs::canonical(vdx::test::connectorPath()).string();
  vdx::test::TempDir dir_;
  std::string home_;
};

TEST_F(AgentCommandsTest, StatusAndDetectPrintTheStatusDocument) {
  const std::string expected = statusText(stateText(home_, "codex", false, false) + ",\n" +
                                          stateText(home_, "claude", false, false) + ",\n" +
                                          stateText(home_, "cursor", false, false));
  for (const char* command : {"status", "detect"}) {
    SCOPED_TRACE(command);
    // The extra argument is accepted and has no effect on the output.
    auto result = run({command, "ignored"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Command output is not HTML-safe: the home's "<&>" is printed as it is.
    EXPECT_EQ(result.out, expected);
  }
  // Neither command creates anything in the home.
  EXPECT_TRUE(namesIn(home_).empty());
}

TEST_F(AgentCommandsTest, ConfigureSelectsNamedAgentsInOrderWithoutRepeats) {
  // "bogus" is dropped, the second "cursor" is a repeat and "CODEX" does not match "codex", so
  // only cursor and claude are configured, in that order.
  auto result = run({"configure", "cursor", "bogus", "cursor", "claude", "CODEX"});
  ASSERT_EQ(result.exitCode, 0) << result.err << result.out;
  EXPECT_EQ(result.out, "{\n  \"ok\": true,\n  \"results\": [\n" +
                            stateText(home_, "cursor", true, true) + ",\n" +
                            stateText(home_, "claude", true, true) + "\n  ]\n}\n");
  EXPECT_FALSE(exists(file(".codex")));

  // After configuring, status lists "managed" for neither claude nor cursor, although configure
  // reported it for both.
  auto status = run({"status"});
  EXPECT_EQ(status.out, statusText(stateText(home_, "codex", false, false) + ",\n" +
                                   stateText(home_, "claude", true, false) + ",\n" +
                                   stateText(home_, "cursor", true, false)));
}

TEST_F(AgentCommandsTest, ConfigureWithoutKnownNamesConfiguresAllThree) {
  // The largest unsigned 64-bit integer checks that an existing number is rewritten with all its
  // digits, and "theme" checks that unrelated keys survive.
  writeText(file(".claude.json"), R"({"numStartups": 18446744073709551615, "theme": "dark"})");
  // With no supported name given, all three agents are configured in the fixed codex, claude,
  // cursor order.
  auto result = run({"configure", "bogus"});
  ASSERT_EQ(result.exitCode, 0) << result.err << result.out;
  auto document = parseJSON(result.out);
  ASSERT_TRUE(document);
  ASSERT_EQ((*document)["results"].size(), 3u);
  EXPECT_EQ((*document)["results"][0]["agent"], "codex");
  EXPECT_EQ((*document)["results"][1]["agent"], "claude");
  EXPECT_EQ((*document)["results"][2]["agent"], "cursor");
  // Only Claude's file existed, so only it was backed up.
  EXPECT_TRUE((*document)["results"][1].contains("backup"));
  EXPECT_FALSE((*document)["results"][0].contains("backup"));

  const std::string claude = readText(file(".claude.json"));
  EXPECT_NE(claude.find("\"numStartups\": 18446744073709551615,"), std::string::npos) << claude;
  EXPECT_NE(claude.find("\"theme\": \"dark\""), std::string::npos) << claude;
  // The Codex file created from nothing holds exactly the managed block plus a final line feed.
  EXPECT_EQ(readText(file(".codex/config.toml")), managedCodexBlock(exe_) + "\n");
  EXPECT_EQ(readText(file(".codex/skills/velmora/SKILL.md")), kSkillTemplate);

  auto status = run({"detect"});
  EXPECT_EQ(status.out, statusText(stateText(home_, "codex", true, true) + ",\n" +
                                   stateText(home_, "claude", true, false) + ",\n" +
                                   stateText(home_, "cursor", true, false)));
}

TEST_F(AgentCommandsTest, CodexFileParsesAsTOMLNamingThisExecutable) {
  // Python's tomllib serves as an independent TOML parser; the test is skipped where it is
  // unavailable.
  if (std::system("python3 -c 'import tomllib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with tomllib is not available";
  }
  // CR LF line ends and a run of blank lines check that the written file is still valid TOML
  // keeping the user's keys.
  writeText(file(".codex/config.toml"), "model = \"o3\"\r\n\r\n\r\n[profiles.a]\r\nk = 1\r\n");
  ASSERT_EQ(run({"configure", "codex"}).exitCode, 0);
  auto parsed = vdx::test::runProgram(
      "/usr/bin/env", {"python3", "-c",
                       "import json, sys, tomllib\n"
                       "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True))",
                       file(".codex/config.toml")});
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  Json expected = {
      {"model", "o3"},
      {"profiles", {{"a", {{"k", 1}}}}},
      {"mcp_servers", {{"velmora", {{"command", exe_}, {"args", {"serve", "--agent", "codex"}}}}}}};
  // value_or gives an empty Json on a parse failure, so bad output fails the comparison instead of
  // aborting the test.
  EXPECT_EQ(parseJSON(parsed.out).value_or(Json()), expected);
}

TEST_F(AgentCommandsTest, FirstFailingAgentEndsInTheErrorDocumentKeepingEarlierWork) {
  // A truncated JSON file makes Claude's configuration fail after Codex's has succeeded.
  writeText(file(".claude.json"), "{\"mcpServers\": ");
  auto result = run({"configure", "codex", "claude", "cursor"});
  EXPECT_EQ(result.exitCode, 1);
  // The error document is compact on one line with keys in ascending order, unlike the indented
  // success output.
  const std::string prefix = "{\"error\":{\"code\":\"connector_error\",\"message\":\"";
  const std::string suffix = "\"},\"ok\":false}\n";
  ASSERT_TRUE(result.out.starts_with(prefix)) << result.out;
  ASSERT_TRUE(result.out.ends_with(suffix)) << result.out;
  // A single line feed proves the whole document is on one line.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  EXPECT_NE(result.out.find(".claude.json"), std::string::npos) << result.out;
  // Codex was configured before Claude failed; Claude's file is untouched; Cursor never ran.
  EXPECT_EQ(readText(file(".codex/config.toml")), managedCodexBlock(exe_) + "\n");
  EXPECT_EQ(readText(file(".claude.json")), "{\"mcpServers\": ");
  // No backup is made of a file that could not be parsed.
  EXPECT_TRUE(backupsOf(file(".claude.json")).empty());
  EXPECT_FALSE(exists(file(".claude")));
  EXPECT_FALSE(exists(file(".cursor")));

  auto status = run({"status"});
  EXPECT_EQ(status.exitCode, 0);
  auto document = parseJSON(status.out);
  ASSERT_TRUE(document);
  // Status still succeeds and reports the unreadable file in Claude's "error" member instead of
  // failing.
  EXPECT_NE((*document)["agents"][1].value("error", "").find(".claude.json"), std::string::npos);
}

TEST_F(AgentCommandsTest, UninstallConfigRemovesWhatConfigureWrote) {
  // Configure with no names configures all three agents, so every later removal has something to
  // remove.
  ASSERT_EQ(run({"configure"}).exitCode, 0);
  // The unknown "x" is skipped and results follow the order given, claude before codex; cursor is
  // not named.
  auto result = run({"uninstall-config", "claude", "x", "codex"});
  ASSERT_EQ(result.exitCode, 0) << result.err << result.out;
  auto document = parseJSON(result.out);
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["ok"], true);
  const auto& results = (*document)["results"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["agent"], "claude");
  EXPECT_EQ(results[1]["agent"], "codex");
  for (const auto& state : results) {
    EXPECT_EQ(state["removed"], true);
    EXPECT_EQ(state["configured"], false);
    EXPECT_FALSE(state.contains("managed"));
    // Both the configuration file and the skill file are backed up before removal, the skill
    // backup holding the template.
    EXPECT_TRUE(exists(state["backup"].get<std::string>()));
    EXPECT_EQ(readText(state["skill_backup"].get<std::string>()), kSkillTemplate);
  }
  // Removing the block from a file holding only the block leaves a single line feed, as
  // removeManagedTOML does.
  EXPECT_EQ(readText(file(".codex/config.toml")), "\n");
  // Claude's file keeps an empty "mcpServers" object rather than being deleted.
  EXPECT_EQ(readText(file(".claude.json")), "{\n  \"mcpServers\": {}\n}\n");

  auto status = run({"status"});
  // Cursor was not named, so it stays configured.
  EXPECT_EQ(status.out, statusText(stateText(home_, "codex", false, false) + ",\n" +
                                   stateText(home_, "claude", false, false) + ",\n" +
                                   stateText(home_, "cursor", true, false)));
}

TEST_F(AgentCommandsTest, UninstallConfigWithNothingConfiguredCreatesNothing) {
  // With no names all three agents are processed and each is marked "removed" even though none was
  // configured.
  auto result = run({"uninstall-config"});
  ASSERT_EQ(result.exitCode, 0) << result.err << result.out;
  EXPECT_EQ(result.out, "{\n  \"ok\": true,\n  \"results\": [\n" +
                            stateText(home_, "codex", false, false, true) + ",\n" +
                            stateText(home_, "claude", false, false, true) + ",\n" +
                            stateText(home_, "cursor", false, false, true) + "\n  ]\n}\n");
  // Removing with nothing configured creates no file or directory in the home.
  EXPECT_TRUE(namesIn(home_).empty());
}

}  // namespace
}  // namespace vdx::agents
