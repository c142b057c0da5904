// The native messaging host as the browser meets it: the real executable over pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "base/json.h"
#include "build_config.h"
#include "native_frames.h"
#include "support/connector_process.h"

namespace vdx::test {
namespace {

// The only origin the host accepts when VDX_EXTENSION_ID is unset or empty; the origin cases below
// show that the trailing slash is required and nothing may follow it.
constexpr const char* kDefaultOrigin = "chrome-extension://pajkhcemgbnlofidkejmacphbgnlifoe/";
// A 32-letter ID of lowercase letters, used both as VDX_EXTENSION_ID and to build an origin that
// the default configuration rejects.
constexpr const char* kOtherID = "abcdefghijklmnopabcdefghijklmnop";
// Replies are compared with these strings byte for byte, so their key order and the absence of
// spaces must match the host's output exactly.
const std::string kUnsupported =
    R"({"error":{"code":"native_action_failed","message":"unsupported native action"},"ok":false})";
const std::string kNoAgent =
    R"({"error":{"code":"native_action_failed","message":"choose at least one supported Agent"},"ok":false})";
const std::string kOversized =
    R"({"error":{"code":"invalid_native_message","message":"Native message exceeds 1 MB"},"ok":false})";

// Each test gets a fresh temporary home, and every run within one test shares it, so a later run
// sees the files an earlier run wrote.
class NativeHost : public ::testing::Test {
 protected:
  // Runs the host with `input` on its standard input until it ends.
  ProcessResult run(const std::string& input, std::vector<std::string> args = {kDefaultOrigin},
                    std::optional<std::string> extensionID = std::nullopt) {
    // By default the only argument is the default origin, as the browser passes it; `extensionID`
    // stays unset unless a case supplies a value.
    return runConnector(args, {{"HOME", home_.path()}, {"VDX_EXTENSION_ID", extensionID}}, input);
  }

  // The status document a fresh home gives for `action`.
  std::string freshStatus(const std::string& action) const {
    // Builds the exact reply the host gives for `action` before anything is configured, for
    // byte-for-byte comparison.
    const std::string h = home_.path();
    auto agent = [&](const std::string& name, const std::string& file) {
      // The skill path comes from the agent name: for "claude" it is
      // <home>/.claude/skills/velmora/SKILL.md, the file the skill test deletes.
      return R"({"agent":")" + name + R"(","configured":false,"skill_installed":false,"file":")" +
             h + "/" + file + R"(","skill_file":")" + h + "/." + name +
             R"(/skills/velmora/SKILL.md"})";
    };
    // The agents are always listed as codex, claude, cursor, so index 0 is codex and index 1 is
    // claude in the tests below.
    return R"({"action":")" + action + R"(","agents":[)" + agent("codex", ".codex/config.toml") +
           "," + agent("claude", ".claude.json") + "," + agent("cursor", ".cursor/mcp.json") +
           R"(],"configured_agent_count":0,"connector":"Vendrix Agent Connector",)"
           R"("native_host":"com.vendrix.agent_connector","ok":true,"publisher":")" +
           build::kPublisherDomain + R"(","version":"0.5.3"})";
  }

  TempDir home_;
};

// Three frames in one input must get three replies in the same order; the extra "x" field in the
// status request does not change its reply.
TEST_F(NativeHost, StatusActionsAnswerInOrderWithTheStatusDocument) {
  auto result = run(frame(R"({"action":"ping"})") + frame(R"({"action":"status","x":1})") +
                    frame(R"({"action":"detect_agents"})"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string rest;
  auto replies = splitFrames(result.out, &rest);
  // An empty `rest` shows that the output holds only whole frames, with no stray bytes after the
  // last one.
  EXPECT_EQ(rest, "");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], freshStatus("ping"));
  EXPECT_EQ(replies[1], freshStatus("status"));
  EXPECT_EQ(replies[2], freshStatus("detect_agents"));
  // The reply is longer than 255 bytes, so its prefix shows the byte order.
  ASSERT_GT(replies[0].size(), 255u);
  // A prefix in the wrong byte order would differ from lengthPrefix here, because the second byte
  // of a length above 255 is not zero.
  EXPECT_EQ(result.out.substr(0, 4), lengthPrefix(static_cast<uint32_t>(replies[0].size())));
}

// The bodies are empty, not JSON, truncated JSON, an array, a string, null, a number, two values,
// and bytes that are not UTF-8; each is followed by a ping to show that the host keeps reading.
TEST_F(NativeHost, UnreadableBodiesAreAnsweredAndTheHostReadsOn) {
  const char* kBodies[] = {
      "",  "not json", "{\"action\":", "[{\"action\":\"ping\"}]", "\"ping\"", "null",
      "7", "{} {}",    "\xff\xfe"};
  for (const char* body : kBodies) {
    SCOPED_TRACE(body);
    auto result = run(frame(body) + frame(R"({"action":"ping"})"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto replies = splitFrames(result.out);
    ASSERT_EQ(replies.size(), 2u);
    auto error = OrderedJson::parse(replies[0]);
    // OrderedJson keeps the host's key order, so this checks that "error" comes before "ok", as in
    // the constants above.
    EXPECT_EQ(error.begin().key(), "error");
    EXPECT_EQ(error["ok"], false);
    EXPECT_EQ(error["error"]["code"], "invalid_native_message");
    EXPECT_FALSE(error["error"]["message"].get<std::string>().empty());
    EXPECT_EQ(replies[1], freshStatus("ping"));
  }
}

TEST_F(NativeHost, ActionErrorsAreAnsweredAndTheHostReadsOn) {
  struct Case {
    const char* body;
    // A reference is enough here because every reply it binds to is a namespace-scope constant
    // that outlives the loop.
    const std::string& reply;
  };
  // Action names must match exactly, including case and spaces, and must be strings; a configure
  // request with no usable agent name gets kNoAgent.
  const Case kCases[] = {
      {R"({"action":"Ping"})", kUnsupported},
      {R"({"action":"PING"})", kUnsupported},
      {R"({"action":"ping "})", kUnsupported},
      {R"({"action":"unknown"})", kUnsupported},
      {R"({})", kUnsupported},
      {R"({"action":null})", kUnsupported},
      {R"({"action":5})", kUnsupported},
      {R"({"action":true})", kUnsupported},
      {R"({"action":["ping"]})", kUnsupported},
      {R"({"action":{"name":"ping"}})", kUnsupported},
      {R"({"action":"configure"})", kNoAgent},
      {R"({"action":"configure","agents":[]})", kNoAgent},
      {R"({"action":"configure","agents":"codex"})", kNoAgent},
      {R"({"action":"configure","agents":{"codex":true}})", kNoAgent},
      {R"({"action":"configure","agents":null})", kNoAgent},
      {R"({"action":"configure","agents":["Codex","CLAUDE","other",1,["cursor"],null]})", kNoAgent},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    auto result = run(frame(c.body) + frame(R"({"action":"ping"})"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto replies = splitFrames(result.out);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], c.reply);
    EXPECT_EQ(replies[1], freshStatus("ping"));
  }
  // None of the failed configure requests may write an agent's configuration.
  EXPECT_FALSE(std::filesystem::exists(home_.file(".codex")));
}

// From cursor, codex, cursor, gemini, 5, the host must configure cursor and then codex: the
// duplicate, the unknown name and the number are dropped, and the first-seen order is kept.
TEST_F(NativeHost, ConfigureTakesSupportedNamesInOrderOnce) {
  auto result =
      run(frame(R"({"action":"configure","agents":["cursor","codex","cursor","gemini",5]})") +
          frame(R"({"action":"ping"})"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto replies = splitFrames(result.out);
  ASSERT_EQ(replies.size(), 2u);
  auto configured = OrderedJson::parse(replies[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : configured.items()) keys.push_back(key);
  // The configure reply has its own key order (action, ok, results), which differs from the status
  // document's.
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "ok", "results"}));
  EXPECT_EQ(configured["action"], "configure");
  EXPECT_EQ(configured["ok"], true);
  ASSERT_EQ(configured["results"].size(), 2u);
  EXPECT_EQ(configured["results"][0]["agent"], "cursor");
  EXPECT_EQ(configured["results"][1]["agent"], "codex");
  EXPECT_EQ(configured["results"][0].begin().key(), "agent");
  EXPECT_EQ(configured["results"][0]["managed"], true);
  EXPECT_TRUE(std::filesystem::exists(home_.file(".cursor/mcp.json")));
  EXPECT_TRUE(std::filesystem::exists(home_.file(".codex/config.toml")));
  EXPECT_FALSE(std::filesystem::exists(home_.file(".claude.json")));

  // The status still lists codex first, so index 0 is codex (configured) and index 1 is claude
  // (not configured), even though cursor was configured first.
  auto status = Json::parse(replies[1]);
  EXPECT_EQ(status["configured_agent_count"], 2);
  EXPECT_EQ(status["agents"][0]["configured"], true);
  EXPECT_EQ(status["agents"][1]["configured"], false);
}

// Two runs share one home: after claude is configured, its skill file is removed, so its
// configuration remains but the count drops to 0. An agent is counted only when both its
// configuration and its skill are present.
TEST_F(NativeHost, AgentWithoutItsSkillFileIsNotCounted) {
  auto result = run(frame(R"({"action":"configure","agents":["claude"]})"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::filesystem::remove(home_.file(".claude/skills/velmora/SKILL.md"));
  result = run(frame(R"({"action":"status"})"));
  auto replies = splitFrames(result.out);
  ASSERT_EQ(replies.size(), 1u);
  auto status = Json::parse(replies[0]);
  EXPECT_EQ(status["agents"][1]["configured"], true);
  EXPECT_EQ(status["agents"][1]["skill_installed"], false);
  EXPECT_EQ(status["configured_agent_count"], 0);
}

// A directory at the configuration file's path makes writing that file fail. Claude is listed
// first, so the failure happens before cursor is reached.
TEST_F(NativeHost, FailedConfigureIsAnActionError) {
  // A directory where Claude's configuration file must be.
  std::filesystem::create_directory(home_.file(".claude.json"));
  auto result = run(frame(R"({"action":"configure","agents":["claude","cursor"]})") +
                    frame(R"({"action":"ping"})"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto replies = splitFrames(result.out);
  ASSERT_EQ(replies.size(), 2u);
  auto error = Json::parse(replies[0]);
  EXPECT_EQ(error["ok"], false);
  EXPECT_EQ(error["error"]["code"], "native_action_failed");
  // The error message must name the path that could not be written.
  EXPECT_NE(error["error"]["message"].get<std::string>().find(".claude.json"), std::string::npos);
  // The first error stops the action: Cursor is not configured.
  EXPECT_FALSE(std::filesystem::exists(home_.file(".cursor")));
}

TEST_F(NativeHost, MessageOfExactlyTheLimitIsAccepted) {
  const std::string head = R"({"action":"ping","pad":")";
  // The head is 24 bytes and the closing quote and brace are 2 more, so the padding is 1048576 -
  // 24 - 2 = 1048550 bytes, giving a body of exactly 1 MB.
  std::string body = head + std::string((1u << 20) - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), 1u << 20);
  auto result = run(frame(body));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto replies = splitFrames(result.out);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], freshStatus("ping"));
}

TEST_F(NativeHost, OversizedLengthIsAnsweredOnceAndEndsTheHost) {
  // One length just past the limit and the largest value a 32-bit prefix can hold; both must be
  // refused before any body is read.
  const uint32_t kLengths[] = {(1u << 20) + 1, 0xFFFFFFFFu};
  for (uint32_t length : kLengths) {
    SCOPED_TRACE(length);
    // The announced body is never read: the ping after the header stays unanswered.
    auto result = run(lengthPrefix(length) + frame(R"({"action":"ping"})"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string rest;
    auto replies = splitFrames(result.out, &rest);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], kOversized);
    // An empty `rest` shows that the oversized reply is a whole frame with nothing after it, and
    // no reply to the ping follows.
    EXPECT_EQ(rest, "");
  }
}

// Input that ends exactly at a frame boundary, or partway through the 4-byte header, counts as a
// normal end: exit 0, with replies only for the complete messages.
TEST_F(NativeHost, InputEndingAtOrInsideAHeaderEndsQuietly) {
  const std::string ping = frame(R"({"action":"ping"})");
  struct Case {
    const char* name;
    std::string input;
    size_t replies;
  };
  const Case kCases[] = {
      {"no input", "", 0},
      {"two header bytes", std::string("\x10\x00", 2), 0},
      {"three header bytes after a message", ping + std::string("\x10\x00\x00", 3), 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string rest;
    EXPECT_EQ(splitFrames(result.out, &rest).size(), c.replies);
    EXPECT_EQ(rest, "");
  }
}

// Each header announces more bytes than follow, including a length of 1 with no body at all; this
// ends with exit status 1 instead of the quiet end above.
TEST_F(NativeHost, InputEndingInsideABodyIsAnErrorWithoutReply) {
  const std::string kInputs[] = {lengthPrefix(100) + std::string(10, ' '), lengthPrefix(1),
                                 lengthPrefix(200000) + std::string(100000, ' ')};
  for (const auto& input : kInputs) {
    auto result = run(input);
    EXPECT_EQ(result.exitCode, 1);
    // Nothing framed: only the command line's one-line error document.
    EXPECT_EQ(result.out.rfind(R"({"error":{"code":"connector_error","message":")", 0), 0u)
        << result.out;
    EXPECT_EQ(result.out.back(), '\n');
  }
}

// A browser that has closed the host's output: the reply fails, and the host ends with that
// error (exit status 1) rather than being killed by SIGPIPE.
TEST_F(NativeHost, ClosedOutputEndsTheHostWithAnErrorNotASignal) {
  // O_CLOEXEC keeps these pipe ends out of the child; only the dup2 copies become its standard
  // input and output.
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const std::string request = frame(R"({"action":"status"})");
  // The request is written and the write end closed before the spawn, so the host reads one
  // message and then end of input.
  ASSERT_EQ(write(in[1], request.data(), request.size()), ssize_t(request.size()));
  close(in[1]);
  // With the only read end closed before the host starts, its first reply write goes to a pipe
  // that has no reader.
  close(out[0]);  // nobody reads what the host writes

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // SIGPIPE as a browser leaves it, whatever this test process does with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // The set only takes effect with POSIX_SPAWN_SETSIGDEF; together they reset SIGPIPE to its
  // default action in the child, so a host that did not handle it would be killed.
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string program = connectorPath(), origin = kDefaultOrigin, home = "HOME=" + home_.path();
  char* argv[] = {program.data(), origin.data(), nullptr};
  // The environment holds HOME alone, so VDX_EXTENSION_ID is absent and the default origin is
  // accepted.
  char* envp[] = {home.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent drops its copies of the child's pipe ends once the child holds its own.
  close(in[0]);
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // If the host was killed by a signal, WIFEXITED is false and the signal number is reported.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(NativeHost, OriginMustBeTheCompanionExtension) {
  // The rejection is one newline-ended line on the output, with no length frame, and it must be
  // the whole output.
  const std::string kRejected =
      R"({"error":{"code":"connector_error","message":"rejected extension origin"},"ok":false})"
      "\n";
  const std::string otherOrigin = std::string("chrome-extension://") + kOtherID + "/";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> extensionID;
    bool accepted;
  };
  // By these cases, a configured ID replaces the default origin rather than adding to it. After
  // "native-host", an extension origin is still checked, while having no origin or a web origin is
  // accepted.
  const Case kCases[] = {
      {"default origin", {kDefaultOrigin}, std::nullopt, true},
      {"default origin, empty variable", {kDefaultOrigin}, "", true},
      {"default origin without its slash",
       {"chrome-extension://pajkhcemgbnlofidkejmacphbgnlifoe"},
       std::nullopt,
       false},
      {"default origin with a path", {std::string(kDefaultOrigin) + "x"}, std::nullopt, false},
      {"another extension", {otherOrigin}, std::nullopt, false},
      {"the prefix alone", {"chrome-extension://"}, std::nullopt, false},
      {"configured extension", {otherOrigin}, kOtherID, true},
      {"default origin when another is configured", {kDefaultOrigin}, kOtherID, false},
      {"native-host with another extension", {"native-host", otherOrigin}, std::nullopt, false},
      {"native-host with the extension", {"native-host", kDefaultOrigin}, std::nullopt, true},
      {"native-host alone", {"native-host"}, std::nullopt, true},
      {"native-host with a web origin",
       {"native-host", "https://example.com/"},
       std::nullopt,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto result = run(frame(R"({"action":"ping"})"), c.args, c.extensionID);
    if (c.accepted) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      auto replies = splitFrames(result.out);
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0], freshStatus("ping"));
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.out, kRejected);
    }
  }
}

// Both actions answer with a report in a key order of their own and carry their action name; the
// following ping shows that the host keeps reading afterwards.
TEST_F(NativeHost, SelfTestActionsCarryTheirActionName) {
  for (const char* action : {"doctor", "start_mcp"}) {
    SCOPED_TRACE(action);
    auto result =
        run(frame(std::string(R"({"action":")") + action + "\"}") + frame(R"({"action":"ping"})"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto replies = splitFrames(result.out);
    ASSERT_EQ(replies.size(), 2u);
    auto report = OrderedJson::parse(replies[0]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    // The report's keys are in alphabetical order.
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "agents", "configured_agent_count",
                                              "connector_version", "extension_id", "mcp",
                                              "native_host", "ok", "publisher"}));
    EXPECT_EQ(report["action"], action);
    EXPECT_EQ(report["ok"], true) << replies[0];
    EXPECT_EQ(report["mcp"]["server_name"], "velmora");
    EXPECT_EQ(replies[1], freshStatus("ping"));
  }
}

}  // namespace
}  // namespace vdx::test
