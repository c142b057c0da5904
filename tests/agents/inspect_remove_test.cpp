// Inspecting, listing and removing agents, and the test of whether a configured command is
// this very executable, on real files in a temporary home.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_test_files.h"
#include "agents/agent_paths.h"
#include "agents/codex_toml.h"
#include "agents/configure_agent.h"
#include "agents/executable_match.h"
#include "agents/inspect_agent.h"
#include "agents/json_agent.h"
#include "agents/remove_agent.h"
#include "agents/skill_template.h"
#include "base/json.h"
#include "support/connector_process.h"

namespace vdx::agents {
namespace {

namespace fs = std::filesystem;
using fixture::backupsOf;
using fixture::exists;
using fixture::namesIn;
using fixture::readText;
using fixture::writeText;

// A temporary home with a stand-in executable at home/bin/vdx-agent-connector.
class AgentHomeTest : public ::testing::Test {
 protected:
  // The executable is a real regular file with owner_all as its only permissions, so path
  // resolution has something to find.
  AgentHomeTest() {
    writeText(exe(), "#!/bin/sh\n");
    fs::permissions(exe(), fs::perms::owner_all);
  }
  std::string home() const { return dir_.path(); }
  std::string file(const std::string& relative) const { return dir_.file(relative); }
  std::string exe() const { return dir_.file("bin/vdx-agent-connector"); }
  // This writes an mcpServers object holding only a velmora entry whose command is quoted with
  // tomlQuote.
  void writeJSONEntry(const std::string& path, const std::string& command) {
    writeText(path, "{\"mcpServers\": {\"velmora\": {\"command\": " + tomlQuote(command) + "}}}");
  }
  vdx::test::TempDir dir_;
};

TEST_F(AgentHomeTest, ExecutableMatchesOnlyThisVeryFile) {
  fs::create_symlink(exe(), file("link"));
  // A relative link target resolves from the link's own directory, so home/bin/../link leads to
  // home/link, which leads to the executable. That makes a chain of two links.
  fs::create_symlink("bin/../link", file("relative-link"));
  fs::copy_file(exe(), file("copy"));
  fs::create_directory(file("dir"));
  fs::create_directory_symlink(file("dir"), file("dir-link"));
  struct Case {
    const char* name;
    std::string configured;
    bool matches;
  };
  // A match requires the configured path, with its links followed, to reach the very same regular
  // file. Relative paths, bare names, the empty string, directories, missing files and identical
  // copies elsewhere all fail.
  const Case kCases[] = {
      {"the executable itself", exe(), true},
      {"a symbolic link to it", file("link"), true},
      {"a chain of links", file("relative-link"), true},
      {"an unclean spelling of its path", home() + "/bin/./../bin//vdx-agent-connector", true},
      {"a copy at another path", file("copy"), false},
      {"a relative path", "bin/vdx-agent-connector", false},
      {"a bare command name", "vdx-agent-connector", false},
      {"empty", "", false},
      {"a directory", file("dir"), false},
      {"a link to a directory", file("dir-link"), false},
      {"a file that no longer exists", file("gone"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(configuredExecutableMatches(c.configured, exe()), c.matches);
  }
  // The executable's own path is resolved too.
  EXPECT_TRUE(configuredExecutableMatches(exe(), file("link")));
  EXPECT_FALSE(configuredExecutableMatches(exe(), file("gone")));
}

TEST_F(AgentHomeTest, ListWithNoFilesReportsNothingConfigured) {
  // listAgents returns the three agents in the order codex, claude, cursor. Inspection only reads,
  // so the home still holds just bin afterwards.
  auto states = listAgents(home(), exe());
  ASSERT_EQ(states.size(), 3u);
  const char* kNames[] = {"codex", "claude", "cursor"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(agentStateJSON(states[i]).dump(),
              std::string("{\"agent\":\"") + kNames[i] +
                  "\",\"configured\":false,\"skill_installed\":false,\"file\":\"" +
                  agentPaths(home())[kNames[i]] + "\",\"skill_file\":\"" +
                  skillFilePath(home(), kNames[i]) + "\"}");
  }
  EXPECT_EQ(namesIn(home()), (std::vector<std::string>{"bin"}));
}

TEST_F(AgentHomeTest, AfterConfiguringEveryAgentIsConfigured) {
  for (const char* agent : {"codex", "claude", "cursor"})
    ASSERT_TRUE(configureAgent(agent, home(), exe()));
  // Once all three agents are configured, each reports both its configuration and its skill with
  // no error.
  auto states = listAgents(home(), exe());
  for (const auto& state : states) {
    SCOPED_TRACE(state.Agent);
    EXPECT_TRUE(state.Configured);
    EXPECT_TRUE(state.SkillInstalled);
    EXPECT_EQ(state.Managed, state.Agent == "codex");  // JSON agents carry no marker
    EXPECT_EQ(state.Error, "");
  }
  // Another copy of the connector does not count.
  fs::copy_file(exe(), file("other-copy"));
  // Matching goes by the file's identity, so listing with a copy's path reports nothing
  // configured, even though the copy has the same content.
  for (const auto& state : listAgents(home(), file("other-copy"))) {
    EXPECT_FALSE(state.Configured) << state.Agent;
  }
}

TEST_F(AgentHomeTest, CodexHandWrittenTableIsConfiguredButNotManaged) {
  // A hand-written table whose literal-string command names the executable, even with a trailing
  // comment, counts as configured but not as managed.
  writeText(file(".codex/config.toml"),
            "[mcp_servers.velmora]\ncommand = '" + exe() + "'  # mine\nargs = [\"serve\"]\n");
  auto state = inspectAgent("codex", home(), exe());
  EXPECT_TRUE(state.Configured);
  EXPECT_FALSE(state.Managed);
  // The start marker anywhere makes the file managed, whatever command it names.
  writeText(file(".codex/config.toml"), "x = 1 " + std::string(kManagedStartMarker) + "\n");
  state = inspectAgent("codex", home(), exe());
  // Managed depends only on the marker being present, while Configured needs a command that
  // resolves to the executable. Here there is no command, so the file is not configured.
  EXPECT_FALSE(state.Configured);
  EXPECT_TRUE(state.Managed);
}

TEST_F(AgentHomeTest, JSONAgentsCountOnlyAStringCommandNamingThisFile) {
  fs::create_symlink(exe(), file("link"));
  fs::copy_file(exe(), file("copy"));
  struct Case {
    const char* name;
    std::string content;
    bool configured;
  };
  const std::string link = tomlQuote(file("link"));
  // Only a string command under mcpServers.velmora that resolves to the executable counts. Every
  // other shape, including a file of only null, is simply not configured and is not an error.
  const Case kCases[] = {
      {"symbolic link", "{\"mcpServers\": {\"velmora\": {\"command\": " + link + "}}}", true},
      {"copy", "{\"mcpServers\": {\"velmora\": {\"command\": " + tomlQuote(file("copy")) + "}}}",
       false},
      {"command not a string", "{\"mcpServers\": {\"velmora\": {\"command\": 7}}}", false},
      {"entry not an object", "{\"mcpServers\": {\"velmora\": " + link + "}}", false},
      {"servers not an object", "{\"mcpServers\": [" + link + "]}", false},
      {"no servers", "{\"command\": " + link + "}", false},
      {"only null", "null", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeText(file(".cursor/mcp.json"), c.content);
    auto state = inspectAgent("cursor", home(), exe());
    EXPECT_EQ(state.Configured, c.configured);
    EXPECT_FALSE(state.Managed);
    EXPECT_EQ(state.Error, "");
  }
}

TEST_F(AgentHomeTest, UnreadableOrMalformedFilesAreReportedInError) {
  struct Case {
    const char* name;
    const char* content;
  };
  // Inspection is stricter than configure's reading: an empty or blank file is an error here. The
  // error names the file, and nothing is written or backed up.
  const Case kCases[] = {
      {"not JSON", "mcpServers = 1"},
      {"empty file (no leniency here)", ""},
      {"blank file", "\n \n"},
      {"array", "[]"},
      {"truncated", "{\"mcpServers\": {"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeText(file(".claude.json"), c.content);
    auto state = inspectAgent("claude", home(), exe());
    EXPECT_FALSE(state.Configured);
    EXPECT_NE(state.Error.find(file(".claude.json")), std::string::npos) << state.Error;
    EXPECT_EQ(readText(file(".claude.json")), c.content);
    EXPECT_TRUE(backupsOf(file(".claude.json")).empty());
  }
}

TEST_F(AgentHomeTest, ConfigurationErrorReplacesSkillError) {
  // With only the skill path blocked, the error names SKILL.md. Once the configuration path is
  // blocked as well, its error is the one reported, and neither flag is set.
  fs::create_directories(file(".codex/skills/velmora/SKILL.md"));
  auto state = inspectAgent("codex", home(), exe());
  EXPECT_NE(state.Error.find("SKILL.md"), std::string::npos) << state.Error;
  fs::create_directories(file(".codex/config.toml"));
  state = inspectAgent("codex", home(), exe());
  EXPECT_NE(state.Error.find("config.toml"), std::string::npos) << state.Error;
  EXPECT_FALSE(state.Configured || state.SkillInstalled);
}

TEST_F(AgentHomeTest, SkillIsInstalledWhenItHoldsTheTemplateUpToWhiteSpace) {
  const std::string skill = skillFilePath(home(), "claude");
  const std::string kTemplate(kSkillTemplate);
  struct Case {
    const char* name;
    std::string content;
    bool installed;
  };
  std::string changed = kTemplate;
  // This swaps the seven-letter word "polling" for "waiting", changing the text without changing
  // its length.
  changed.replace(changed.find("polling"), 7, "waiting");
  // The skill counts as installed when its text equals the template once leading and trailing
  // white space is ignored. Any change inside the text, or an empty file, does not count.
  const Case kCases[] = {
      {"exact", kTemplate, true},
      {"extra trailing blank line", kTemplate + "\n\n", true},
      {"leading white space", " \n\t" + kTemplate, true},
      {"a changed word", changed, false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeText(skill, c.content);
    EXPECT_EQ(inspectAgent("claude", home(), exe()).SkillInstalled, c.installed);
  }
}

TEST_F(AgentHomeTest, SkillTemplateNamesTheToolsArgumentsAndStatuses) {
  const std::string kTemplate(kSkillTemplate);
  EXPECT_TRUE(kTemplate.starts_with("---\nname: velmora\ndescription: "));
  EXPECT_TRUE(kTemplate.ends_with(".\n"));
  for (const char* word :
       {"\n---\n\n# Vendrix seller tools\n", "\"velmora\"", "\"start_keyword_rank_check\"",
        "\"get_keyword_rank_check\"", "\"cancel_keyword_rank_check\"", "\"job_id\"",
        "\"updated_at\"", "\"after_updated_at\"", "\"wait_ms\"", "\"waiting_for_login\""}) {
    EXPECT_NE(kTemplate.find(word), std::string::npos) << word;
  }
}

TEST_F(AgentHomeTest, RemoveCursorKeepsOtherServersAndDeletesTheSkill) {
  // Configuring first installs the template skill. The entry is then overwritten to name another
  // command, which shows that remove deletes the velmora entry whatever command it holds.
  ASSERT_TRUE(configureAgent("cursor", home(), exe()));
  const std::string path = file(".cursor/mcp.json");
  writeText(
      path,
      R"({"z": 1, "mcpServers": {"velmora": {"command": "/elsewhere"}, "other": {"command": "o", "args": ["<x>"]}}})");
  const std::string before = readText(path);
  auto state = removeAgent("cursor", home());
  ASSERT_TRUE(state) << state.error().message;
  // The rewritten file is sorted and escaped just as configure writes it, and the unrelated
  // "other" server and "z" member stay.
  EXPECT_EQ(readText(path),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"other\": {\n"
            "      \"args\": [\n"
            "        \"\\u003cx\\u003e\"\n"
            "      ],\n"
            "      \"command\": \"o\"\n"
            "    }\n"
            "  },\n"
            "  \"z\": 1\n"
            "}\n");
  // Both files are backed up before the change. The template skill file is deleted, but the
  // directories that held it are kept.
  ASSERT_TRUE(state->Backup && state->SkillBackup);
  EXPECT_EQ(readText(*state->Backup), before);
  EXPECT_EQ(readText(*state->SkillBackup), kSkillTemplate);
  EXPECT_FALSE(exists(state->SkillFile));
  EXPECT_TRUE(fs::is_directory(file(".cursor/skills/velmora")));  // directories stay
  EXPECT_EQ(agentStateJSON(*state).dump(),
            "{\"agent\":\"cursor\",\"configured\":false,\"skill_installed\":false,\"file\":\"" +
                path + "\",\"skill_file\":\"" + state->SkillFile + "\",\"backup\":\"" +
                *state->Backup + "\",\"skill_backup\":\"" + *state->SkillBackup +
                "\",\"removed\":true}");
}

TEST_F(AgentHomeTest, RemoveLeavesAnEmptiedServersObject) {
  writeJSONEntry(file(".claude.json"), exe());
  ASSERT_TRUE(removeAgent("claude", home()));
  // Removing the only server leaves an empty mcpServers object; the key itself is not deleted.
  EXPECT_EQ(readText(file(".claude.json")), "{\n  \"mcpServers\": {}\n}\n");
}

TEST_F(AgentHomeTest, RemoveCodexTakesOnlyTheManagedBlock) {
  const std::string path = file(".codex/config.toml");
  writeText(path, "model = \"o3\"\n\n\n\n[mcp_servers.velmora]\ncommand = '/hand'\n");
  ASSERT_TRUE(configureAgent("codex", home(), exe()));
  // Around the managed block sit a hand-written velmora table before it and a table after it.
  // Remove takes only the block and its newline, and the table after it follows the blank line
  // unchanged.
  writeText(path, "[mcp_servers.velmora]\ncommand = '/hand'\n\n" + managedCodexBlock(exe()) +
                      "\n[after]\n");
  auto state = removeAgent("codex", home());
  ASSERT_TRUE(state);
  EXPECT_EQ(readText(path), "[mcp_servers.velmora]\ncommand = '/hand'\n\n[after]\n");
  // The skill was installed by configure, so removing it leaves a skill backup.
  EXPECT_TRUE(state->SkillBackup.has_value());
}

TEST_F(AgentHomeTest, RemoveCodexWithoutABlockStillBacksUpAndRewrites) {
  const std::string path = file(".codex/config.toml");
  const std::string content = "a = 1\n" + std::string(kManagedEndMarker) + "\n\n\n\nb = 2";
  writeText(path, content);
  ::chmod(path.c_str(), 0644);
  auto state = removeAgent("codex", home());
  ASSERT_TRUE(state && state->Backup);
  EXPECT_EQ(readText(*state->Backup), content);
  // With only an end marker there is no block, yet the file is still backed up and rewritten. Only
  // the marker text goes, its newline and all the blank lines stay, and no final newline is added.
  EXPECT_EQ(readText(path), "a = 1\n\n\n\n\nb = 2");
  EXPECT_EQ(fixture::modeOf(path), 0600);  // rewritten, not left in place
}

TEST_F(AgentHomeTest, RemoveWithNothingThereCreatesNothing) {
  for (const char* agent : {"codex", "claude", "cursor"}) {
    SCOPED_TRACE(agent);
    // When nothing exists, removal succeeds and reports Removed, makes no backups, and creates
    // nothing in the home.
    auto state = removeAgent(agent, home());
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_TRUE(state->Removed);
    EXPECT_FALSE(state->Backup || state->SkillBackup);
  }
  EXPECT_EQ(namesIn(home()), (std::vector<std::string>{"bin"}));
}

TEST_F(AgentHomeTest, RemoveLeavesAnEditedSkillAlone) {
  ASSERT_TRUE(configureAgent("claude", home(), exe()));
  const std::string skill = skillFilePath(home(), "claude");
  // A skill file whose text no longer matches the template belongs to the user. It is neither
  // deleted nor backed up.
  writeText(skill, std::string(kSkillTemplate) + "\nMy own notes.\n");
  auto state = removeAgent("claude", home());
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->SkillBackup.has_value());
  EXPECT_EQ(readText(skill), std::string(kSkillTemplate) + "\nMy own notes.\n");
  EXPECT_TRUE(backupsOf(skill).empty());
}

TEST_F(AgentHomeTest, RemoveOfMalformedJSONFailsAfterItsBackup) {
  const std::string path = file(".claude.json");
  writeText(path, "{not json");
  // Unlike configure, remove backs the file up before parsing, so malformed JSON leaves exactly
  // one backup. The file keeps its content, and the error names it.
  auto state = removeAgent("claude", home());
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().message.find(path), std::string::npos) << state.error().message;
  EXPECT_EQ(readText(path), "{not json");
  ASSERT_EQ(backupsOf(path).size(), 1u);
  EXPECT_EQ(readText(backupsOf(path)[0]), "{not json");
}

TEST_F(AgentHomeTest, RemoveUnsupportedAgentTouchesNothing) {
  // An unsupported name fails with this exact message.
  auto state = removeAgent("vscode", home());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "unsupported agent: vscode");
}

}  // namespace
}  // namespace vdx::agents
