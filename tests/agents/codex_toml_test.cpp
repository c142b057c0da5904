// The text operations on Codex's config.toml: tables of texts in and out.
#include "agents/codex_toml.h"

#include <gtest/gtest.h>

#include <string>

namespace vdx::agents {
namespace {

const std::string kStart(kManagedStartMarker);
const std::string kEnd(kManagedEndMarker);
// The shared block every case below embeds; its path is the one codexConfiguredCommand must read
// back.
const std::string kBlock = managedCodexBlock("/opt/vdx/bin/vdx-agent-connector");

// One table-driven case: a label for SCOPED_TRACE, the input text and the expected result.
struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(ManagedBlock, IsTheFiveFixedLines) {
  // The block has no final line feed; the callers and the cases below append it themselves.
  EXPECT_EQ(managedCodexBlock("/usr/local/bin/tool"),
            "# Vendrix Agent Connector - managed start\n"
            "[mcp_servers.velmora]\n"
            "command = \"/usr/local/bin/tool\"\n"
            "args = [\"serve\", \"--agent\", \"codex\"]\n"
            "# Vendrix Agent Connector - managed end");
}

TEST(TomlQuote, WritesJSONStringLiterals) {
  // Quotes, backslashes, the characters "<&>" and control characters are escaped as in JSON; bytes
  // above ASCII are copied unchanged.
  const TextCase kCases[] = {
      {"plain path", "/usr/local/bin/tool", "\"/usr/local/bin/tool\""},
      {"quote and backslash", "/a\"b\\c", "\"/a\\\"b\\\\c\""},
      {"html characters", "<&>", "\"\\u003c\\u0026\\u003e\""},
      {"control characters", "a\nb\tc\x01", "\"a\\nb\\tc\\u0001\""},
      {"non-ascii kept", "/Users/j\xc3\xb6rg", "\"/Users/j\xc3\xb6rg\""},
      {"empty", "", "\"\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tomlQuote(c.in), c.out);
  }
}

TEST(RemoveManagedTOML, CutsTheBlockAndNormalisesTheEnd) {
  // Only a start marker followed by an end marker is cut, the start being the nearest one before
  // the first end; the end of the text is normalised only when such a pair is cut, while stray end
  // markers are deleted without any normalisation.
  const TextCase kCases[] = {
      {"file holding only the block", kBlock + "\n", "\n"},
      {"block after other settings", "model = \"o3\"\n\n" + kBlock + "\n", "model = \"o3\"\n"},
      {"text after the block keeps its line feed",
       kBlock + "\n[profiles.fast]\nmodel = \"o4\"\n\n\n", "\n[profiles.fast]\nmodel = \"o4\"\n"},
      {"triple line feeds anywhere are squeezed", "a = 1\n\n\n\n\nb = 2\n\n" + kBlock,
       "a = 1\n\nb = 2\n"},
      {"trailing CR LF, spaces and tabs stripped", "a = 1\r\n\r\n" + kBlock + "\r\n \t\r\n",
       "a = 1\n"},
      {"markers in the middle of lines", "x = 1 " + kStart + " anything " + kEnd + " y = 2\n",
       "x = 1  y = 2\n"},
      {"only the first pair is cut", kBlock + "\n" + kBlock + "\n", "\n" + kBlock + "\n"},
      {"an earlier start marker without its end keeps what follows it",
       "a = 1\n" + kStart + "\n[profiles.work]\nmodel = \"gpt\"\n\n" + kBlock + "\n",
       "a = 1\n" + kStart + "\n[profiles.work]\nmodel = \"gpt\"\n"},
      {"end marker alone is deleted, nothing else changes", "x = 1\n" + kEnd + "\ny = 2\n\n\n\n",
       "x = 1\n\ny = 2\n\n\n\n"},
      {"end marker before start: end markers deleted only",
       kEnd + "\n" + kStart + "\nz = 3\n" + kEnd + "  ", "\n" + kStart + "\nz = 3\n  "},
      {"start marker alone: unchanged", kStart + "\nz = 3\n\n\n\n", kStart + "\nz = 3\n\n\n\n"},
      {"no markers: unchanged, even without final newline", "a = 1", "a = 1"},
      {"empty text", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(removeManagedTOML(c.in), c.out);
  }
}

TEST(RemoveExistingCodexServer, RemovesEveryConnectorTable) {
  // Each table headed [mcp_servers.velmora], bare or quoted, is removed up to the next table or
  // array-of-tables header; sub-tables, headers with spaces around the dot and commented headers
  // stay, and CR LF and runs of blank lines are normalised.
  const TextCase kCases[] = {
      {"CR LF and triple blank lines",
       "model = \"o3\"\r\n\r\n\r\n\r\n[profiles.fast]\r\nmodel = \"o4\"\r\n",
       "model = \"o3\"\n\n[profiles.fast]\nmodel = \"o4\"\n"},
      {"quoted key with extra keys, comments and blank lines",
       "a = 1\n\n[mcp_servers.\"velmora\"]\ncommand = \"/old\"\nargs = []\n# note\n\n"
       "env = { X = \"1\" }\n[mcp_servers.other]\ncommand = \"o\"\n",
       "a = 1\n\n[mcp_servers.other]\ncommand = \"o\"\n"},
      {"sub-table survives as an orphan",
       "[mcp_servers.velmora]\ncommand = \"/x\"\n[mcp_servers.velmora.env]\nK = \"v\"\n",
       "[mcp_servers.velmora.env]\nK = \"v\"\n"},
      {"white space around the header, table to the end of the file",
       "b = 2\n  [mcp_servers.velmora] \t\ncommand = '/x'\n\n", "b = 2"},
      {"array-of-tables header ends the table",
       "[mcp_servers.velmora]\ncommand = \"/x\"\n  [[hooks]]\nname = \"h\"\n",
       "  [[hooks]]\nname = \"h\"\n"},
      {"two connector tables",
       "[mcp_servers.velmora]\nx=1\n[a]\n[mcp_servers.\"velmora\"]\ny=2\n[b]\n", "[a]\n[b]\n"},
      {"similar headers stay",
       "[mcp_servers.velmora2]\nk = 1\n[mcp_servers . velmora]\n# [mcp_servers.velmora]\n",
       "[mcp_servers.velmora2]\nk = 1\n[mcp_servers . velmora]\n# [mcp_servers.velmora]\n"},
      {"lone carriage return kept", "a = \"x\ry\"\n", "a = \"x\ry\"\n"},
      {"no final newline", "a = 1", "a = 1"},
      {"empty text", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(removeExistingCodexServer(c.in), c.out);
  }
}

TEST(CodexConfiguredCommand, ReadsTheFirstCommandOfTheConnectorTable) {
  // Only the first command line inside the connector's own table counts; single quotes keep
  // backslashes literally, double quotes decode JSON escapes, a value with an escape JSON lacks or
  // trailing text other than a comment is skipped, and anything not found yields an empty string.
  const TextCase kCases[] = {
      {"managed block", "a = 1\n\n" + kBlock + "\n", "/opt/vdx/bin/vdx-agent-connector"},
      {"single-quoted value with a comment",
       "[mcp_servers.velmora]\ncommand = '/opt/v x/bin\\n'   # the connector\n", "/opt/v x/bin\\n"},
      {"same line under another server", "[mcp_servers.other]\ncommand = '/opt/x'  # c\n", ""},
      {"command before any table", "command = \"/x\"\n[mcp_servers.velmora]\nargs = []\n", ""},
      {"quoted header and escapes", "[mcp_servers.\"velmora\"]\ncommand = \"/a\\\\b\\u00e9\"\n",
       "/a\\b\xc3\xa9"},
      {"TOML-only escape is passed over",
       "[mcp_servers.velmora]\ncommand = \"/a\\e\"\ncommand = \"/second\"\n", "/second"},
      {"CR LF file", "[mcp_servers.velmora]\r\ncommand = \"/x\"\r\n", "/x"},
      {"hand-written table before the block wins",
       "[mcp_servers.velmora]\ncommand = '/hand'\n\n" + kBlock + "\n", "/hand"},
      {"another header ends the table", "[mcp_servers.velmora]\n[other]\ncommand = '/x'\n", ""},
      {"sub-table is not the connector's table", "[mcp_servers.velmora.env]\ncommand = '/x'\n", ""},
      {"text after the value that is not a comment", "[mcp_servers.velmora]\ncommand = \"/x\" y\n",
       ""},
      {"indented assignment", "[mcp_servers.velmora]\n  command\t=\t\"/x\"#c\n", "/x"},
      {"no table at all", "model = \"o3\"\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codexConfiguredCommand(c.in), c.out);
  }
}

TEST(CodexConfiguredCommand, ReadsBackEveryPathTheBlockWrites) {
  // Each path round-trips through managedCodexBlock, covering a quote, backslashes, "<&>",
  // non-ASCII bytes and a tab.
  const std::string kPaths[] = {
      "/usr/local/bin/vdx-agent-connector",
      "/tmp/we\"ird\\dir/<&>/connector",
      "/Users/j\xc3\xb6rg/Application Support/bin",
      "/tmp/tab\there",
  };
  for (const auto& path : kPaths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(codexConfiguredCommand("x = 1\n\n" + managedCodexBlock(path) + "\n"), path);
  }
}

TEST(CodexTextOperations, ChainedCutLeavesOnlyTheUsersSettings) {
  // The two cuts configureCodex chains, over a file with a hand-written table and an old block.
  const std::string file =
      "model = \"o3\"\r\n\r\n\r\n[mcp_servers.velmora]\r\ncommand = '/old'\r\n" + kBlock +
      "\n[profiles.x]\nk = 1\n";
  // The managed block is cut first; the hand-written table is then removed up to the [profiles.x]
  // header, and the CR LF and blank lines are normalised.
  EXPECT_EQ(removeExistingCodexServer(removeManagedTOML(file)),
            "model = \"o3\"\n\n[profiles.x]\nk = 1\n");
}

}  // namespace
}  // namespace vdx::agents
