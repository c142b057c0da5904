// Killing `configure` at many points: every agent file is always the old or the new content,
// and every backup that exists is a complete copy of the old content.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "agent_test_files.h"
#include "agents/agent_paths.h"
#include "support/connector_process.h"

namespace vdx::agents {
namespace {

namespace fs = std::filesystem;
using fixture::exists;
using fixture::readText;
using fixture::writeText;

// Large enough that reading, parsing and writing take a noticeable time.
std::map<std::string, std::string> largeOldFiles() {
  // Each configuration holds content that configure rewrites: CRLF line endings and runs of blank
  // lines in the TOML text, and unsorted keys and an integer beyond the int64 range in the JSON.
  // The old and new contents therefore differ, so a partially written file matches neither.
  std::string claude = "{\"numStartups\": 12345678901234567890, \"projects\": {";
  std::string codex = "model = \"o3\"\r\n\r\n\r\n[mcp_servers.velmora]\r\ncommand = '/old'\r\n";
  std::string cursor = "{\"mcpServers\": {";
  // Each of the 6000 iterations appends one project, one server and one profile, so every file
  // grows with the loop count.
  for (int i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(i);
    // The comma operator appends the separator to both JSON strings, and only from the second
    // member on, so no member is preceded by a stray comma.
    if (i > 0) claude += ", ", cursor += ", ";
    claude += "\"/work/p" + n + "\": {\"history\": [\"a < b\", " + n + ", 2.5], \"ok\": true}";
    cursor += "\"s" + n + "\": {\"command\": \"npx\", \"args\": [\"-y\", \"pkg" + n + "\"]}";
    codex += "[profiles.p" + n + "]\nmodel = \"m" + n + "\"\n\n\n";
  }
  claude += "}}";
  cursor += "}}";
  return {{".claude.json", claude},
          {".codex/config.toml", codex},
          {".cursor/mcp.json", cursor},
          {".cursor/skills/velmora/SKILL.md", "my own skill text\n"}};
}

// These are all the files configure may write. They include two skill files that do not exist at
// the start, for which absence is an allowed outcome.
const std::vector<std::string> kWatchedFiles = {".claude.json",
                                                ".codex/config.toml",
                                                ".cursor/mcp.json",
                                                ".codex/skills/velmora/SKILL.md",
                                                ".claude/skills/velmora/SKILL.md",
                                                ".cursor/skills/velmora/SKILL.md"};

void writeAll(const std::string& home, const std::map<std::string, std::string>& files) {
  for (const auto& [relative, content] : files) writeText(home + "/" + relative, content);
}

TEST(ConfigureCrashSafety, AKilledConfigureLeavesOldOrNewFilesAndCompleteBackups) {
  const auto oldFiles = largeOldFiles();

  // A run to completion gives the new content of every file (none of it depends on the home).
  vdx::test::TempDir reference;
  writeAll(reference.path(), oldFiles);
  const auto started = std::chrono::steady_clock::now();
  // This uninterrupted run in a separate home is timed, and its duration sets the span over which
  // the kills below are spread.
  auto done = vdx::test::runConnector({"configure"}, {{"HOME", reference.path()}});
  const auto fullRun = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(done.exitCode, 0) << done.err << done.out;
  std::map<std::string, std::string> newFiles;
  for (const auto& relative : kWatchedFiles) {
    newFiles[relative] = readText(reference.file(relative));
  }

  // Run r sleeps r/16 of the reference duration before the kill. Run 0 kills at once, and with an
  // 800 ms reference run, run 4 kills after 200 ms and run 15 after 750 ms.
  constexpr int kRuns = 16;
  int sawOld = 0, sawNew = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    vdx::test::TempDir home;
    writeAll(home.path(), oldFiles);
    vdx::test::ChildProcess child(vdx::test::connectorPath(), {"configure"},
                                  {{"HOME", home.path()}});
    std::this_thread::sleep_for(fullRun * run / kRuns);
    // SIGKILL cannot be caught, so configure gets no chance to tidy up. Waiting reaps the child,
    // so the files are read only after it has stopped writing.
    child.sendSignal(SIGKILL);
    child.wait();

    for (const auto& relative : kWatchedFiles) {
      SCOPED_TRACE(relative);
      const std::string path = home.file(relative);
      auto old = oldFiles.find(relative);
      // A missing file is allowed only when it had no old content, such as a skill file not yet
      // created. A file that existed must never vanish, not even briefly during a replacement.
      if (!exists(path)) {
        EXPECT_EQ(old, oldFiles.end()) << "a file that existed has gone";
        continue;
      }
      const std::string now = readText(path);
      // A file that had no old version can only be compared with its new content.
      const bool isOld = old != oldFiles.end() && now == old->second;
      const bool isNew = now == newFiles[relative];
      EXPECT_TRUE(isOld || isNew) << "mixed or partial content, " << now.size() << " bytes";
      // A file whose content equals both old and new moves neither counter, so only
      // distinguishable outcomes count toward the final checks.
      if (isOld && !isNew) ++sawOld;
      if (isNew && !isOld) ++sawNew;
      // A backup must hold the old content byte for byte. A backup of a file that did not exist
      // stops this run at once, because the old content it would be compared with is missing.
      for (const auto& backup : fixture::backupsOf(path)) {
        ASSERT_NE(old, oldFiles.end()) << "backup of a file that did not exist: " << backup;
        EXPECT_EQ(readText(backup), old->second) << "incomplete backup " << backup;
      }
    }
  }
  // The kills were spread over the whole run, so both untouched and rewritten files were seen.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace vdx::agents
