// Configuring agents in a temporary home: the Codex block, the JSON entries, the skill file,
// backups, modes, and files or directories in the way.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_test_files.h"
#include "agents/agent_paths.h"
#include "agents/codex_config.h"
#include "agents/codex_toml.h"
#include "agents/configure_agent.h"
#include "agents/json_agent.h"
#include "agents/skill_template.h"
#include "base/json.h"
#include "support/connector_process.h"

namespace vdx::agents {
namespace {

using fixture::backupsOf;
using fixture::exists;
using fixture::modeOf;
using fixture::namesIn;
using fixture::readText;
using fixture::writeText;

// This executable is never created. Configure only writes its path into the files, and every test
// below that uses it succeeds without it existing.
constexpr const char* kExe = "/opt/vdx/bin/vdx-agent-connector";

// Each test gets a fresh temporary home in dir_, and home() and file() resolve paths inside it.
class ConfigureTest : public ::testing::Test {
 protected:
  std::string home() const { return dir_.path(); }
  std::string file(const std::string& relative) const { return dir_.file(relative); }
  vdx::test::TempDir dir_;
};

// On a parse failure the EXPECT records the offending text, and an empty Json is returned, so the
// comparison that follows fails instead of dereferencing nothing.
Json parsed(const std::string& text) {
  auto json = parseJSON(text);
  EXPECT_TRUE(json) << text;
  return json.value_or(Json());
}

// configureCodex returns either an error or an optional backup path. With no file there is nothing
// to back up, so the optional is empty, and the new file is exactly the block plus one newline.
TEST_F(ConfigureTest, CodexFromNothingIsTheBlockAlone) {
  auto backup = configureCodex(file(".codex/config.toml"), kExe);
  ASSERT_TRUE(backup) << backup.error().message;
  EXPECT_FALSE(backup->has_value());
  EXPECT_EQ(readText(file(".codex/config.toml")), managedCodexBlock(kExe) + "\n");
  EXPECT_EQ(modeOf(file(".codex")), 0700);
  EXPECT_EQ(modeOf(file(".codex/config.toml")), 0600);
}

// Tracing the expected output: CRLF becomes LF, and the four blank lines after model shrink to
// one. The hand-written velmora table goes with its env line and the blank line after it, and the
// trailing blank lines are dropped. One blank line then separates the user's text from the managed
// block at the end.
TEST_F(ConfigureTest, CodexNormalisesTheFileAndReplacesAHandWrittenTable) {
  const std::string path = file(".codex/config.toml");
  const std::string old =
      "model = \"o3\"\r\n\r\n\r\n\r\n[profiles.fast]\r\nmodel = \"o4\"\r\n"
      "[mcp_servers.\"velmora\"]\r\ncommand = \"/somewhere/else\"\r\nenv = { A = \"1\" }\r\n"
      "\r\n[mcp_servers.other]\r\ncommand = \"other\"\r\n\r\n\r\n";
  writeText(path, old);
  auto backup = configureCodex(path, kExe);
  ASSERT_TRUE(backup && backup->has_value());
  EXPECT_EQ(readText(path),
            "model = \"o3\"\n\n[profiles.fast]\nmodel = \"o4\"\n[mcp_servers.other]\n"
            "command = \"other\"\n\n" +
                managedCodexBlock(kExe) + "\n");
  // The backup keeps the original bytes, CRLF endings included, not the normalised form.
  EXPECT_EQ(readText(**backup), old);
}

// Running twice produces the same bytes. The second backup holds the first run's output, and the
// two backups have distinct names, so neither overwrites the other.
TEST_F(ConfigureTest, CodexTwiceIsByteIdenticalWithASecondBackup) {
  const std::string path = file(".codex/config.toml");
  writeText(path, "model = \"o3\"\n");
  auto first = configureCodex(path, kExe);
  const std::string once = readText(path);
  auto second = configureCodex(path, kExe);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(readText(path), once);
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ(readText(**first), "model = \"o3\"\n");
  EXPECT_EQ(readText(**second), once);
  EXPECT_EQ(backupsOf(path).size(), 2u);
}

// A start marker whose end marker was deleted by hand stays in the file as a comment; the
// user's tables after it must survive every later configure.
TEST_F(ConfigureTest, CodexKeepsTheUsersTablesAfterAStrayStartMarker) {
  const std::string path = file(".codex/config.toml");
  // The second run sees two start markers but only one end marker. It must take out only the block
  // the first run appended, so the file ends up as the user's text, a blank line and one block.
  const std::string user = "model = \"o3\"\n" + std::string(kManagedStartMarker) +
                           "\n[profiles.work]\nmodel = \"gpt\"\n";
  writeText(path, user);
  ASSERT_TRUE(configureCodex(path, kExe));
  ASSERT_TRUE(configureCodex(path, kExe));
  EXPECT_EQ(readText(path), user + "\n" + managedCodexBlock(kExe) + "\n");
}

// codexConfiguredCommand reads the command back from the written text, so the quote and backslash
// must be escaped on writing and unescaped on reading to give back the same path.
TEST_F(ConfigureTest, CodexWithAQuoteAndBackslashInThePathReadsBackExactly) {
  const std::string exe = "/tmp/odd \"name\"\\dir/vdx-agent-connector";
  const std::string path = file(".codex/config.toml");
  ASSERT_TRUE(configureCodex(path, exe));
  EXPECT_EQ(codexConfiguredCommand(readText(path)), exe);
}

TEST_F(ConfigureTest, CodexFileIsValidTOMLNamingTheExecutable) {
  // The file is validated by an independent TOML parser from the Python standard library, and the
  // test is skipped where that parser is unavailable.
  if (std::system("python3 -c 'import tomllib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with tomllib is not available";
  }
  const std::string exe = "/tmp/odd \"name\"\\dir/<&>\u00e9/vdx-agent-connector";
  const std::string path = file(".codex/config.toml");
  // The existing velmora table has an env sub-table. The managed block replaces the table's own
  // keys, but the sub-table lies outside what is removed.
  writeText(path,
            "model = \"o3\"\n[mcp_servers.velmora]\ncommand = 'x'\n[mcp_servers.velmora.env]\n"
            "K = \"v\"\n");
  ASSERT_TRUE(configureCodex(path, exe));
  // The sub-table stays behind as an orphan, and TOML allows the block's table after it.
  auto result = vdx::test::runProgram(
      "/usr/bin/env",
      {"python3", "-c",
       "import json, sys, tomllib\n"
       "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
       "print(json.dumps(d['mcp_servers']['velmora'], sort_keys=True, ensure_ascii=False))",
       path});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The parser merges the block's command and args with the orphaned env sub-table, and the
  // hand-written command 'x' is gone. ensure_ascii=False keeps the non-ASCII character as UTF-8,
  // so it compares equal to exe.
  Json expected = {
      {"command", exe}, {"args", {"serve", "--agent", "codex"}}, {"env", {{"K", "v"}}}};
  EXPECT_EQ(parsed(result.out), expected);
}

TEST_F(ConfigureTest, CursorFromNothingHoldsOnlyTheEntryAndTheSkill) {
  auto state = configureAgent("cursor", home(), kExe);
  ASSERT_TRUE(state) << state.error().message;
  // The written format is shown here: two-space indentation, keys sorted so args comes before
  // command, and a final newline.
  EXPECT_EQ(readText(file(".cursor/mcp.json")),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"velmora\": {\n"
            "      \"args\": [\n"
            "        \"serve\",\n"
            "        \"--agent\",\n"
            "        \"cursor\"\n"
            "      ],\n"
            "      \"command\": \"/opt/vdx/bin/vdx-agent-connector\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(readText(file(".cursor/skills/velmora/SKILL.md")), kSkillTemplate);
  // Every directory configure creates gets mode 0700, not only the innermost one.
  for (const char* directory : {".cursor", ".cursor/skills", ".cursor/skills/velmora"}) {
    EXPECT_EQ(modeOf(file(directory)), 0700) << directory;
  }
  EXPECT_EQ(modeOf(file(".cursor/mcp.json")), 0600);
  EXPECT_EQ(modeOf(file(".cursor/skills/velmora/SKILL.md")), 0600);
  // Nothing existed beforehand, so no backup or skill_backup fields appear, and error and removed
  // are left out as well.
  EXPECT_EQ(agentStateJSON(*state).dump(),
            "{\"agent\":\"cursor\",\"configured\":true,\"skill_installed\":true,\"managed\":true,"
            "\"file\":\"" +
                file(".cursor/mcp.json") + "\",\"skill_file\":\"" +
                file(".cursor/skills/velmora/SKILL.md") + "\"}");
}

TEST_F(ConfigureTest, ClaudeKeepsEveryMemberSortedAndEveryDigit) {
  const std::string path = file(".claude.json");
  writeText(path, R"({"zeta": {"b": 1, "a": [1.0, 2.5, -0.125]},
  "numStartups": 12345678901234567890, "userID": 9007199254740993, "low": -9223372036854775808,
  "html": "<a & b>", "mcpServers": {"other": {"command": "npx", "args": []}}, "empty": {},
  "alpha": null, "dup": 1, "dup": 2})");
  auto state = configureAgent("claude", home(), kExe);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(state->Managed);
  ASSERT_TRUE(state->Backup.has_value());
  // No skill file existed before, so there was nothing for SkillBackup to copy.
  EXPECT_FALSE(state->SkillBackup.has_value());
  EXPECT_EQ(readText(path),
            "{\n"
            "  \"alpha\": null,\n"
            "  \"dup\": 2,\n"
            "  \"empty\": {},\n"
            "  \"html\": \"\\u003ca \\u0026 b\\u003e\",\n"
            "  \"low\": -9223372036854775808,\n"
            "  \"mcpServers\": {\n"
            "    \"other\": {\n"
            "      \"args\": [],\n"
            "      \"command\": \"npx\"\n"
            "    },\n"
            "    \"velmora\": {\n"
            "      \"args\": [\n"
            "        \"serve\",\n"
            "        \"--agent\",\n"
            "        \"claude\"\n"
            "      ],\n"
            "      \"command\": \"/opt/vdx/bin/vdx-agent-connector\"\n"
            "    }\n"
            "  },\n"
            "  \"numStartups\": 12345678901234567890,\n"
            "  \"userID\": 9007199254740993,\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      -0.125\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}\n");
  // Claude's skill goes into ~/.claude although its configuration is ~/.claude.json.
  EXPECT_TRUE(exists(file(".claude/skills/velmora/SKILL.md")));
}

TEST_F(ConfigureTest, JSONEntryReplacesWhatWasThere) {
  struct Case {
    const char* name;
    const char* before;
    Json servers;  // "mcpServers" afterwards
  };
  // The expected entry is built by the same function configure uses, so the cases check placement
  // rather than the entry's exact fields.
  const Json entry = jsonServerEntry(kExe, "cursor");
  // Any mcpServers value that is not an object is replaced by an object holding only the entry. An
  // existing velmora entry is replaced whole, with no merging of its old members. A file holding
  // only null or only white space counts as an empty object.
  const Case kCases[] = {
      {"mcpServers is an array", R"({"mcpServers": [1, 2]})", {{"velmora", entry}}},
      {"mcpServers is null", R"({"mcpServers": null})", {{"velmora", entry}}},
      {"mcpServers is text", R"({"mcpServers": "x"})", {{"velmora", entry}}},
      {"old entry loses its extra members",
       R"({"mcpServers": {"velmora": {"command": "/old", "args": [], "env": {"A": "1"}, "cwd": "/"}}})",
       {{"velmora", entry}}},
      {"other servers stay",
       R"({"mcpServers": {"a": {"command": "a"}}})",
       {{"a", {{"command", "a"}}}, {"velmora", entry}}},
      {"a file holding only null", "null", {{"velmora", entry}}},
      {"a blank file", " \n\n", {{"velmora", entry}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(".cursor/mcp.json");
    writeText(path, c.before);
    auto backup = configureJSONAgent(path, kExe, "cursor");
    ASSERT_TRUE(backup) << backup.error().message;
    ASSERT_TRUE(backup->has_value());
    // The backup is byte-identical to the input, even for the blank file, whose content the
    // rewrite discards.
    EXPECT_EQ(readText(**backup), c.before);
    EXPECT_EQ(parsed(readText(path))["mcpServers"], c.servers);
  }
}

TEST_F(ConfigureTest, JSONFileThatIsNotAnObjectIsNeverRewritten) {
  // These inputs are a top-level array, a truncated object, a string, a number, and an object
  // followed by extra text. Each must fail before anything is written.
  const char* kContents[] = {"[1]", "{\"mcpServers\": ", "\"text\"", "7", "{} trailing"};
  for (const char* content : kContents) {
    SCOPED_TRACE(content);
    const std::string path = file(".claude.json");
    writeText(path, content);
    auto state = configureAgent("claude", home(), kExe);
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().message.find(path), std::string::npos) << state.error().message;
    EXPECT_EQ(readText(path), content);
    // No backup is made because the file is read and parsed before backing up. The skill step
    // comes after the configuration, so it never starts.
    EXPECT_TRUE(backupsOf(path).empty());
    EXPECT_FALSE(exists(file(".claude")));  // the skill file is not touched either
  }
}

TEST_F(ConfigureTest, ConfiguringTwiceIsIdenticalWithBackupsOfBoth) {
  // The three agents share one home, which works because their configuration and skill files do
  // not overlap.
  for (const char* agent : {"codex", "claude", "cursor"}) {
    SCOPED_TRACE(agent);
    auto first = configureAgent(agent, home(), kExe);
    ASSERT_TRUE(first) << first.error().message;
    // On a fresh home the first run backs up nothing. On the second run both files already exist,
    // so both are backed up, and each backup equals the first run's output.
    EXPECT_FALSE(first->Backup || first->SkillBackup);
    const std::string config = readText(first->File);
    const std::string skill = readText(first->SkillFile);
    auto second = configureAgent(agent, home(), kExe);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(readText(second->File), config);
    EXPECT_EQ(readText(second->SkillFile), skill);
    ASSERT_TRUE(second->Backup && second->SkillBackup);
    EXPECT_EQ(readText(*second->Backup), config);
    EXPECT_EQ(readText(*second->SkillBackup), skill);
  }
}

TEST_F(ConfigureTest, UnsupportedAgentTouchesNothing) {
  // Agent names are matched exactly. Case differences, the empty name and path-like names are all
  // rejected with the same message, and the home stays empty.
  for (const char* name : {"bogus", "Codex", "", "../codex"}) {
    SCOPED_TRACE(name);
    auto state = configureAgent(name, home(), kExe);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message, std::string("unsupported agent: ") + name);
  }
  EXPECT_TRUE(namesIn(home()).empty());
}

TEST_F(ConfigureTest, AFileInTheWayOfADirectoryIsAClearErrorAndStaysIntact) {
  // A regular file sits where the .cursor directory must be created. The error names it, the file
  // keeps its text, and nothing else appears in the home.
  writeText(file(".cursor"), "I am a file");
  auto state = configureAgent("cursor", home(), kExe);
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().message.find(file(".cursor")), std::string::npos)
      << state.error().message;
  EXPECT_EQ(readText(file(".cursor")), "I am a file");
  EXPECT_EQ(namesIn(home()), (std::vector<std::string>{".cursor"}));
}

TEST_F(ConfigureTest, ADirectoryInTheWayOfTheFileIsAClearErrorAndStaysIntact) {
  for (const char* agent : {"codex", "claude", "cursor"}) {
    SCOPED_TRACE(agent);
    // Each agent gets its own temporary home, so files left by an earlier agent cannot affect the
    // next one.
    vdx::test::TempDir other;
    const std::string path = agentPaths(other.path())[agent];
    // A non-empty directory at the configuration path must survive the attempt. Backing it up is
    // never done, since a backup of a directory fails.
    std::filesystem::create_directories(path + "/keep");
    auto state = configureAgent(agent, other.path(), kExe);
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().message.find(path), std::string::npos) << state.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(path + "/keep"));
    EXPECT_TRUE(backupsOf(path).empty());
  }
}

TEST_F(ConfigureTest, SkillBlockedAfterTheConfigurationKeepsTheFileAndItsBackup) {
  // The configuration is written before the skill. A file blocking the skills directory therefore
  // fails the call only after the configuration has been rewritten and backed up, and the blocker
  // itself is left unchanged.
  const std::string path = file(".claude.json");
  writeText(path, "{\"theme\": \"dark\"}");
  writeText(file(".claude/skills"), "a file where the skills directory goes");
  auto state = configureAgent("claude", home(), kExe);
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().message.find(file(".claude/skills")), std::string::npos)
      << state.error().message;
  // The configuration was already updated; its backup holds the user's original.
  EXPECT_EQ(parsed(readText(path))["mcpServers"]["velmora"], jsonServerEntry(kExe, "claude"));
  ASSERT_EQ(backupsOf(path).size(), 1u);
  EXPECT_EQ(readText(backupsOf(path)[0]), "{\"theme\": \"dark\"}");
  EXPECT_EQ(readText(file(".claude/skills")), "a file where the skills directory goes");
}

TEST_F(ConfigureTest, CodexConfigurationFailureLeavesTheSkillAlone) {
  // With the configuration path occupied by a directory, configuring fails before the skill step,
  // so .codex/skills is never created.
  std::filesystem::create_directories(file(".codex/config.toml"));
  ASSERT_FALSE(configureAgent("codex", home(), kExe));
  EXPECT_FALSE(exists(file(".codex/skills")));
}

}  // namespace
}  // namespace vdx::agents
