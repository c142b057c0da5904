// The command line as a user meets it: the real executable, its output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/connector_process.h"

namespace vdx {
namespace {

using test::runConnector;

// The exact help text, byte for byte, including the final line feed; any change to the program's
// help output must be made here too.
const char kHelp[] =
    "Vendrix Agent Connector 0.5.3\n"
    "Publisher: vendrix.example\n"
    "\n"
    "Commands:\n"
    "  serve [--agent name]          Run the local stdio MCP server\n"
    "  status                        Detect configured Agents\n"
    "  configure [codex|claude|cursor]\n"
    "  doctor                        Start MCP and verify its handshake/tools\n"
    "  install                       Install this binary for the current user\n"
    "  install-native-host           Register this binary with Chromium browsers\n"
    "  uninstall-native-host         Remove browser Native Messaging registration\n"
    "  uninstall-config [agents]     Remove managed Agent configuration\n"
    "  native-host                   Chrome Native Messaging entry point\n";

// Each of these either asks for help or is not a recognised command, and each prints the help with
// status 0. "Serve" shows that command words are matched case-sensitively, since it does not reach
// the serve argument check.
TEST(Cli, HelpForNoArgumentsHelpAndUnknownWords) {
  const std::vector<std::vector<std::string>> kArgs = {
      {}, {"help"}, {"HELP"}, {"frobnicate", "x"}, {"chrome-extension:/"}, {""}, {"Serve"}};
  for (const auto& args : kArgs) {
    // SCOPED_TRACE labels a failure with the first word, or "(none)" for the empty argument list.
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    // runConnector runs the real executable; the result carries its exit code and standard output.
    auto r = runConnector(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kHelp);
  }
}

TEST(Cli, VersionForms) {
  // Three spellings of the version request. The trailing "ignored" word shows that extra arguments
  // after it are not examined.
  for (const char* word : {"-v", "version", "--version"}) {
    SCOPED_TRACE(word);
    auto r = runConnector({word, "ignored"});
    EXPECT_EQ(r.exitCode, 0);
    // Only the bare version number and a line feed, unlike the help's first line.
    EXPECT_EQ(r.out, "0.5.3\n");
  }
}

// The flag without a value, a bare name without the flag, a known name in the wrong case, an
// unknown name, an extra trailing word, and the flag in the wrong position all fail the same way.
TEST(Cli, MalformedServeArgumentsGiveTheErrorDocument) {
  const std::vector<std::vector<std::string>> kArgs = {
      {"serve", "--agent"},
      {"serve", "codex"},
      {"serve", "--agent", "CODEX"},
      {"serve", "--agent", "vim"},
      {"serve", "--agent", "codex", "x"},
      {"serve", "x", "codex"},
  };
  for (const auto& args : kArgs) {
    auto r = runConnector(args, {}, "");
    // Status 1, with one JSON line on standard output whose keys appear in byte order: code before
    // message, error before ok.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "{\"error\":{\"code\":\"connector_error\",\"message\":\"serve accepts only --agent "
              "codex|claude|cursor\"},\"ok\":false}\n");
  }
}

// Home comes from the environment alone: without it every command fails, the help and version
// outputs and the browser's native host included.
TEST(Cli, NoHomeDirectoryFailsEveryCommand) {
  // Expected failure document. "ok" comes last because the keys are written sorted.
  const char kNoHome[] =
      "{\"error\":{\"code\":\"connector_error\",\"message\":\"$HOME is not defined\"},"
      "\"ok\":false}\n";
  const std::vector<std::vector<std::string>> kArgs = {
      {},         {"help"},      {"--version"},
      {"status"}, {"configure"}, {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}};
  // An unset HOME (nullopt) and an empty HOME are both treated as undefined.
  for (const auto& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    for (const auto& args : kArgs) {
      SCOPED_TRACE((home ? "empty HOME, " : "no HOME, ") + (args.empty() ? "(none)" : args[0]));
      // The extension ID is set, so the native-host argument is a well-formed origin and the only
      // cause of failure is HOME.
      auto r = runConnector(
          args, {{"HOME", home}, {"VDX_EXTENSION_ID", "abcdefghijklmnopabcdefghijklmnop"}}, "");
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, kNoHome);
    }
  }
}

// Output into a pipe nobody reads any more is a failed write: exit status 1, not death by
// SIGPIPE, whatever the command.
TEST(Cli, OutputToAClosedPipeEndsWithStatusOne) {
  // A real home directory lets each command get past the HOME check and reach its output.
  test::TempDir home;
  for (const char* command : {"--version", "help", "status"}) {
    SCOPED_TRACE(command);
    int out[2];
    // The read end is closed before the fork, so every write the child makes to standard output
    // hits a pipe with no reader.
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Child side: standard output becomes the pipe, HOME is set, and the connector is exec'd.
    // _exit(127) runs only if exec itself failed.
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::setenv("HOME", home.path().c_str(), 1);
      ::execl(test::connectorPath(), test::connectorPath(), command, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    // Reap exactly this child, so its status is the connector's own.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A SIGPIPE death would show up here as a signal.
    EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    // The process must exit normally with 1. A 127 here would mean exec failed, not that the write
    // failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }
}

}  // namespace
}  // namespace vdx
