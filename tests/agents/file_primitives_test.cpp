// Agent paths, agentState JSON, backups, atomic replacement and lenient JSON reading, on real
// files in a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_test_files.h"
#include "agents/agent_paths.h"
#include "agents/agent_state.h"
#include "agents/atomic_write.h"
#include "agents/backup_file.h"
#include "agents/json_config.h"
#include "support/connector_process.h"

namespace vdx::agents {
namespace {

using namespace std::chrono_literals;
using fixture::backupsOf;
using fixture::exists;
using fixture::modeOf;
using fixture::namesIn;
using fixture::readText;
using fixture::writeText;

// The agent name indexes the returned paths, which hold exactly three agents.
TEST(AgentPaths, NamesEachAgentsFiles) {
  auto paths = agentPaths("/home/u");
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths["codex"], "/home/u/.codex/config.toml");
  EXPECT_EQ(paths["claude"], "/home/u/.claude.json");
  EXPECT_EQ(paths["cursor"], "/home/u/.cursor/mcp.json");
  EXPECT_EQ(skillFilePath("/home/u", "codex"), "/home/u/.codex/skills/velmora/SKILL.md");
  // Claude's skill lies in ~/.claude, not beside ~/.claude.json.
  EXPECT_EQ(skillFilePath("/home/u", "claude"), "/home/u/.claude/skills/velmora/SKILL.md");
  EXPECT_EQ(skillFilePath("/home/u", "cursor"), "/home/u/.cursor/skills/velmora/SKILL.md");
}

// The home is cleaned lexically: doubled slashes and "." vanish, and "x/.." cancels. The root home
// gives "/.claude.json" rather than "//.claude.json".
TEST(AgentPaths, CleansTheHomeDirectory) {
  EXPECT_EQ(agentPaths("/home//u/./")["claude"], "/home/u/.claude.json");
  EXPECT_EQ(agentPaths("/home/x/../u")["cursor"], "/home/u/.cursor/mcp.json");
  EXPECT_EQ(agentPaths("/")["claude"], "/.claude.json");
}

// "configured" and "skill_installed" are always written. managed, removed, the backups and error
// appear only when set, in the order agent, configured, skill_installed, managed, file,
// skill_file, backup, skill_backup, error, removed.
TEST(AgentStateJSON, WritesFieldsInOrderAndLeavesOutEmptyOnes) {
  agentState bare;
  bare.Agent = "codex";
  bare.File = "/h/.codex/config.toml";
  bare.SkillFile = "/h/.codex/skills/velmora/SKILL.md";
  EXPECT_EQ(agentStateJSON(bare).dump(),
            R"({"agent":"codex","configured":false,"skill_installed":false,)"
            R"("file":"/h/.codex/config.toml","skill_file":"/h/.codex/skills/velmora/SKILL.md"})");

  agentState full = bare;
  full.Configured = full.SkillInstalled = full.Managed = full.Removed = true;
  full.Backup = "/b1";
  full.SkillBackup = "/b2";
  full.Error = "bad";
  EXPECT_EQ(agentStateJSON(full).dump(),
            R"({"agent":"codex","configured":true,"skill_installed":true,"managed":true,)"
            R"("file":"/h/.codex/config.toml","skill_file":"/h/.codex/skills/velmora/SKILL.md",)"
            R"("backup":"/b1","skill_backup":"/b2","error":"bad","removed":true})");
}

// The timestamp is UTC with hyphens in place of colons, which keeps it usable in file names. It
// always has nine zero-padded fractional digits, so 500 ms becomes 500000000 and 1 ns becomes
// 000000001.
TEST(BackupTimestamp, HasNineFractionalDigitsAndNoColons) {
  using namespace std::chrono;
  const auto when = sys_days{2025y / January / 31} + 14h + 5min + 9s + 500ms;
  EXPECT_EQ(backupTimestamp(when), "2025-01-31T14-05-09.500000000Z");
  EXPECT_EQ(backupTimestamp(sys_days{1999y / December / 31} + 23h + 59min + 59s + 1ns),
            "1999-12-31T23-59-59.000000001Z");
}

class FilePrimitivesTest : public ::testing::Test {
 protected:
  vdx::test::TempDir dir_;
};

TEST_F(FilePrimitivesTest, BackupCopiesTheFileBesideItWithMode0600) {
  const std::string file = dir_.file(".claude.json");
  writeText(file, "{\"a\": 1}\n");
  ::chmod(file.c_str(), 0644);

  auto backup = backupFile(file);
  ASSERT_TRUE(backup) << backup.error().message;
  ASSERT_TRUE(backup->has_value());
  EXPECT_TRUE((*backup)->starts_with(file + ".vdx-backup-"));
  // The timestamp is always 30 characters long: 10 for the date, "T", 8 for the time, a dot, 9
  // digits and "Z".
  EXPECT_EQ((*backup)->size(), file.size() + std::string(".vdx-backup-").size() + 30);
  EXPECT_EQ(readText(**backup), "{\"a\": 1}\n");
  // The backup is private (0600) although the source is 0644, and the source keeps its own mode.
  EXPECT_EQ(modeOf(**backup), 0600);
  EXPECT_EQ(readText(file), "{\"a\": 1}\n");
  EXPECT_EQ(modeOf(file), 0644);
  // Nothing else (no temporary file) is left in the directory.
  EXPECT_EQ(namesIn(dir_.path()).size(), 2u);
}

// A missing file is a success with an empty optional rather than an error, and nothing is created.
TEST_F(FilePrimitivesTest, BackupOfAMissingFileCreatesNothing) {
  auto backup = backupFile(dir_.file("missing.json"));
  ASSERT_TRUE(backup);
  EXPECT_FALSE(backup->has_value());
  EXPECT_TRUE(namesIn(dir_.path()).empty());
}

// An empty file is still backed up, so callers must test the optional, not the backup's content.
TEST_F(FilePrimitivesTest, BackupOfAnEmptyFileIsEmpty) {
  const std::string file = dir_.file("empty");
  writeText(file, "");
  auto backup = backupFile(file);
  ASSERT_TRUE(backup && backup->has_value());
  EXPECT_TRUE(exists(**backup));
  EXPECT_EQ(readText(**backup), "");
}

// backupFileAt takes the time as an argument, so all three backups fall in the same tick. Each
// later one gets the next nanosecond value in its name: .500000000, .500000001, then .500000002.
// No earlier backup is overwritten.
TEST_F(FilePrimitivesTest, BackupsWithinOneClockTickNeverOverwriteEachOther) {
  using namespace std::chrono;
  const std::string file = dir_.file("config.toml");
  const auto tick = sys_days{2025y / January / 31} + 14h + 5min + 9s + 500ms;
  writeText(file, "first");
  auto first = backupFileAt(file, tick);
  writeText(file, "second");
  auto second = backupFileAt(file, tick);
  writeText(file, "third");
  auto third = backupFileAt(file, tick);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(**first, file + ".vdx-backup-2025-01-31T14-05-09.500000000Z");
  EXPECT_EQ(**second, file + ".vdx-backup-2025-01-31T14-05-09.500000001Z");
  EXPECT_EQ(**third, file + ".vdx-backup-2025-01-31T14-05-09.500000002Z");
  EXPECT_EQ(readText(**first), "first");
  EXPECT_EQ(readText(**second), "second");
  EXPECT_EQ(readText(**third), "third");
}

TEST_F(FilePrimitivesTest, BackupsAtDifferentTimesSortByTime) {
  const std::string file = dir_.file("config.toml");
  writeText(file, "one");
  auto first = backupFile(file);
  // Sleeping 2 ms makes the two timestamps differ. Because the timestamp has a fixed width,
  // sorting the names as strings puts them in time order.
  std::this_thread::sleep_for(2ms);
  writeText(file, "two");
  auto second = backupFile(file);
  ASSERT_TRUE(first && second);
  EXPECT_LT(**first, **second);
  EXPECT_EQ(backupsOf(file), (std::vector<std::string>{**first, **second}));
}

// Backing up a directory fails with a message naming it, and no backup file is left.
TEST_F(FilePrimitivesTest, BackupOfADirectoryFailsNamingIt) {
  const std::string file = dir_.file("mcp.json");
  std::filesystem::create_directory(file);
  auto backup = backupFile(file);
  ASSERT_FALSE(backup);
  EXPECT_NE(backup.error().message.find(file), std::string::npos) << backup.error().message;
  EXPECT_TRUE(backupsOf(file).empty());
}

TEST_F(FilePrimitivesTest, AtomicWriteCreatesDirectoriesAndFileWithPrivateModes) {
  const std::string file = dir_.file(".cursor/deeper/mcp.json");
  // Missing parent directories are created at 0700, and the file itself at 0600.
  ASSERT_TRUE(atomicWrite(file, "{}\n"));
  EXPECT_EQ(readText(file), "{}\n");
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(dir_.file(".cursor")), 0700);
  EXPECT_EQ(modeOf(dir_.file(".cursor/deeper")), 0700);
}

// An existing directory keeps its 0755 mode, while the rewritten file becomes 0600 regardless of
// its earlier 0644. Only config.toml remains, so the temporary file was renamed into place.
TEST_F(FilePrimitivesTest, AtomicWriteMakesAReadableFilePrivateAndLeavesDirectoriesAlone) {
  const std::string file = dir_.file("shared/config.toml");
  writeText(file, "old");
  ::chmod(file.c_str(), 0644);
  ::chmod(dir_.file("shared").c_str(), 0755);
  ASSERT_TRUE(atomicWrite(file, "new"));
  EXPECT_EQ(readText(file), "new");
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(dir_.file("shared")), 0755);
  EXPECT_EQ(namesIn(dir_.file("shared")), (std::vector<std::string>{"config.toml"}));
}

// Renaming onto a non-empty directory fails. The directory survives, and the temporary file is
// removed, leaving config.toml as the only name.
TEST_F(FilePrimitivesTest, AtomicWriteOverADirectoryFailsAndRemovesItsTemporaryFile) {
  const std::string file = dir_.file("config.toml");
  std::filesystem::create_directories(file + "/inside");
  auto written = atomicWrite(file, "new");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find(file), std::string::npos) << written.error().message;
  EXPECT_TRUE(std::filesystem::is_directory(file + "/inside"));
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"config.toml"}));
}

// A file standing where a parent directory must go makes the write fail with an error naming
// .cursor, and that file keeps its content.
TEST_F(FilePrimitivesTest, AtomicWriteUnderAFileFailsAndLeavesTheFile) {
  const std::string blocker = dir_.file(".cursor");
  writeText(blocker, "not a directory");
  auto written = atomicWrite(dir_.file(".cursor/mcp.json"), "{}\n");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find(".cursor"), std::string::npos) << written.error().message;
  EXPECT_EQ(readText(blocker), "not a directory");
}

TEST_F(FilePrimitivesTest, AtomicWriteKeepsTheOldContentWhenTheTemporaryNameIsTaken) {
  const std::string file = dir_.file("config.toml");
  writeText(file, "old");
  // The temporary name is the target plus ".vdx-tmp-" and the process id. When a directory holds
  // that name, the write fails and the old content stays.
  ASSERT_EQ(temporaryPathFor(file), file + ".vdx-tmp-" + std::to_string(::getpid()));
  std::filesystem::create_directory(temporaryPathFor(file));
  EXPECT_FALSE(atomicWrite(file, "new"));
  EXPECT_EQ(readText(file), "old");
}

// What an interrupted run may leave at the temporary name: a readable file, whose mode must not
// carry over to the config, and a symbolic link, which must not be written through.
TEST_F(FilePrimitivesTest, AtomicWriteIgnoresWhatALeftoverTemporaryNameHolds) {
  const std::string file = dir_.file("config.toml");
  const std::string outside = dir_.file("outside.txt");
  // Both leftovers are tried in the same directory. The first pass leaves no temporary name
  // behind, so the second can create the link there.
  for (bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "symbolic link" : "stale file");
    writeText(file, "old");
    writeText(outside, "untouched");
    const std::string temp = temporaryPathFor(file);
    if (asLink) {
      ASSERT_EQ(::symlink(outside.c_str(), temp.c_str()), 0);
    } else {
      writeText(temp, "stale");
      ::chmod(temp.c_str(), 0644);
    }
    // The write must replace the leftover rather than open it. The outside file keeps its text,
    // the result is a regular 0600 file rather than a link, and the temporary name is gone
    // afterwards.
    ASSERT_TRUE(atomicWrite(file, "new"));
    EXPECT_EQ(readText(file), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(readText(outside), "untouched");
    EXPECT_FALSE(exists(temp));
  }
}

TEST_F(FilePrimitivesTest, ReadJSONConfigTreatsNothingAsAnEmptyObject) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
  };
  // A missing file, an empty file, white space of any kind, the bare literal null and {} all read
  // as an empty object, so configure can start from nothing.
  const Case kCases[] = {
      {"missing file", std::nullopt},      {"empty file", ""},
      {"blank lines", "\n\r\n \t\n"},      {"unicode white space", "\xc2\xa0\xe2\x80\x83\n"},
      {"only the literal null", "null\n"}, {"empty object", " {} "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file(std::string(c.name) + ".json");
    if (c.content) writeText(file, *c.content);
    auto document = readJSONConfig(file);
    ASSERT_TRUE(document) << document.error().message;
    EXPECT_EQ(*document, Json::object());
  }
}

TEST_F(FilePrimitivesTest, ReadJSONConfigRejectsWhatIsNotAnObject) {
  // Anything other than exactly one complete JSON object fails, with the file's path in the error:
  // another top-level type, truncation, two values, or a trailing comma.
  const std::pair<const char*, const char*> kCases[] = {
      {"array", "[1]"},
      {"truncated object", "{\"a\": "},
      {"string", "\"text\""},
      {"number", "42"},
      {"boolean", "true"},
      {"two values", "{} {}"},
      {"trailing comma", "{\"a\": 1,}"},
  };
  for (const auto& [name, content] : kCases) {
    SCOPED_TRACE(name);
    const std::string file = dir_.file("bad.json");
    writeText(file, content);
    auto document = readJSONConfig(file);
    ASSERT_FALSE(document);
    EXPECT_NE(document.error().message.find(file), std::string::npos) << document.error().message;
  }
}

TEST_F(FilePrimitivesTest, ReadJSONConfigReportsADirectoryInTheWay) {
  std::filesystem::create_directory(dir_.file(".claude.json"));
  EXPECT_FALSE(readJSONConfig(dir_.file(".claude.json")));
}

// Integers keep every digit. The first exceeds INT64_MAX and reads as uint64, the second is 2^53 +
// 1, which a double cannot hold exactly, and the third is INT64_MIN.
TEST_F(FilePrimitivesTest, ReadJSONConfigKeepsEveryDigitOfIntegers) {
  const std::string file = dir_.file("numbers.json");
  writeText(
      file,
      R"({"big": 12345678901234567890, "odd": 9007199254740993, "low": -9223372036854775808})");
  auto document = readJSONConfig(file);
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["big"].get<uint64_t>(), 12345678901234567890ull);
  EXPECT_EQ((*document)["odd"].get<int64_t>(), 9007199254740993ll);
  EXPECT_EQ((*document)["low"].get<int64_t>(), INT64_MIN);
}

}  // namespace
}  // namespace vdx::agents
