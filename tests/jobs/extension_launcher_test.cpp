// Opening the extension page: the URL, a stand-in browser started detached, launch failures,
// the watch, the once-only bridge start and closing a job whose bridge failed.
#include "jobs/extension_launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/fs.h"
#include "env_guard.h"
#include "support/connector_process.h"

namespace vdx::jobs {
namespace {

using namespace std::chrono_literals;

// Used as the token argument; ExactForm expects it to appear unchanged at the end of the URL.
constexpr const char* kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";

TEST(ExtensionPageURL, ExactForm) {
  EXPECT_EQ(extensionPageURL("pajkhcemgbnlofidkejmacphbgnlifoe",
                             "rk_0123456789abcdef0123456789abcdef", 54321, kToken),
            std::string("chrome-extension://pajkhcemgbnlofidkejmacphbgnlifoe/index.html#"
                        "vdx_mcp_job=rk_0123456789abcdef0123456789abcdef&vdx_mcp_port=54321&"
                        "vdx_mcp_token=") +
                kToken);
  // Values are form-encoded should they ever hold more than the usual characters.
  EXPECT_EQ(extensionPageURL("id", "a b&c", 7, "x=/~."),
            "chrome-extension://id/index.html#vdx_mcp_job=a+b%26c&vdx_mcp_port=7&"
            "vdx_mcp_token=x%3D%2F~.");
}

// Polls every 5 ms until readFile succeeds or the deadline passes. The content is returned as soon
// as the file can be read, so writers should create it in one step.
std::optional<std::string> waitForFile(const std::string& path,
                                       std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Result<std::string> text = readFile(path); text) return *text;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Waits until every timer scheduled on `timers` so far has run.
void drainTimers(TimerQueue& timers, std::chrono::milliseconds after) {
  // The marker is scheduled `after` from now and awaited for up to 30 s. Tests pass 100 ms against
  // 50 ms watches so that the marker is due after every watch.
  std::promise<void> done;
  timers.schedule(after, [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

class LauncherTest : public ::testing::Test {
 protected:
  // HOME points at the temporary directory, and the extension ID is set so the expected URL is
  // known. VDX_BROWSER_PATH names the script, so the launch uses the override and does not search
  // for browsers.
  void SetUp() override {
    env.set("HOME", dir.path());
    env.set("VDX_EXTENSION_ID", "abcdefghijklmnopabcdefghijklmnop");
    // A stand-in browser: records its arguments and its parent, and talks on both outputs.
    browser = dir.file("fake browser");
    // The script prints to both outputs. It writes its argument count and then each argument on
    // its own line to argv.tmp, renaming the file only when complete so waitForFile never reads
    // half a file. It also records its parent's PID.
    std::ofstream(browser) << "#!/bin/sh\n"
                           << "echo browser-noise\n"
                           << "echo browser-noise >&2\n"
                           << "out='" << dir.file("argv") << "'\n"
                           << "printf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\"\n"
                           << "echo \"$PPID\" > '" << dir.file("ppid") << "'\n"
                           << "mv \"$out.tmp\" \"$out\"\n";
    // The override is executed directly, so the script needs its execute bit.
    ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);
    env.set("VDX_BROWSER_PATH", browser);
    // One job is created per test and reached through j.
    Result<jobRef> created = store.createWithPrefix(Json(), "rk_", "codex");
    ASSERT_TRUE(created.has_value());
    j = *created;
  }

  // .value() throws if the store no longer knows the job.
  Json view() { return store.publicView(j->ID).value(); }

  vdx::test::TempDir dir;
  testing::envGuard env;
  std::string browser;
  jobStore store;
  TimerQueue timers;  // declared after the store: stopped before the store goes away
  jobRef j;
};

TEST_F(LauncherTest, StartsTheBrowserDetachedWithThePageURL) {
  // Whatever the browser writes must not reach our standard output.
  fflush(stdout);
  // File descriptor 1 is redirected to a file around the launch and restored afterwards. stdout is
  // flushed first so earlier buffered output does not land in the capture.
  int savedStdout = ::dup(1);
  int capture = ::open(dir.file("stdout").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  ::dup2(capture, 1);
  // The 60 s watch cannot fire during this test.
  openExtension(store, *j, 4242, timers, 60s);
  std::optional<std::string> argv = waitForFile(dir.file("argv"));
  ::dup2(savedStdout, 1);
  ::close(savedStdout);
  ::close(capture);

  ASSERT_TRUE(argv.has_value());
  // The leading "1" is the argument count: the program receives only the page URL. The URL is
  // built from the environment's ID, the port given to openExtension, and the job's own ID and
  // token.
  EXPECT_EQ(*argv,
            "1\nchrome-extension://abcdefghijklmnopabcdefghijklmnop/index.html#vdx_mcp_job=" +
                j->ID + "&vdx_mcp_port=4242&vdx_mcp_token=" + j->Token + "\n");
  // An empty capture shows that the browser's standard output is not this process's.
  EXPECT_EQ(readFile(dir.file("stdout")).value_or("?"), "");
  EXPECT_EQ(view()["status"], "opening_extension");

  // Not our child: nothing to wait for and no zombie left behind.
  std::string ppid = waitForFile(dir.file("ppid")).value_or("");
  // The script's parent is not this process. WNOHANG then reports ECHILD, meaning this process has
  // no children left to reap.
  EXPECT_NE(std::atoi(ppid.c_str()), static_cast<int>(::getpid()));
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(LauncherTest, WatchClosesAJobNobodyTookOver) {
  // The 50 ms watch fires with the status unchanged, so it closes the job.
  openExtension(store, *j, 4242, timers, 50ms);
  drainTimers(timers, 100ms);
  Json v = view();
  EXPECT_EQ(v["status"], "extension_not_detected");
  EXPECT_EQ(v["error"], (Json{{"code", "extension_not_detected"},
                              {"message",
                               "Vendrix did not connect. Install or enable the extension, then "
                               "start a new query."}}));
  EXPECT_EQ(v["completed_at"], v["updated_at"]);
  // Creating a new job succeeds, so the closed job no longer keeps the store busy.
  EXPECT_TRUE(store.createWithPrefix(Json(), "rk_", "codex").has_value());
}

TEST_F(LauncherTest, WatchKeepsTheStatusTheExtensionPosted) {
  openExtension(store, *j, 4242, timers, 50ms);
  // Once the status has moved on from opening_extension, the later watch must leave the whole
  // public view untouched.
  store.update(j->ID, {{"status", "waiting_for_login"}});
  Json posted = view();
  drainTimers(timers, 100ms);
  EXPECT_EQ(view(), posted);
}

TEST_F(LauncherTest, CancelAloneDoesNotStopTheWatch) {
  openExtension(store, *j, 4242, timers, 50ms);
  // Requesting cancellation neither changes the status nor removes the watch, which still closes
  // the job.
  store.requestCancel(j->ID);
  EXPECT_EQ(view()["status"], "opening_extension");
  drainTimers(timers, 100ms);
  EXPECT_EQ(view()["status"], "extension_not_detected");
}

TEST_F(LauncherTest, LaunchFailuresCloseTheJobAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> browserPath;
    std::string message;  // empty: any text
  };
  const Case kCases[] = {
      {"program that does not exist", dir.file("missing/browser"), ""},
      {"program not on the search path", "vdx-no-such-browser-program", ""},
      {"no browser installed", std::nullopt, "no supported Chromium browser was found"},
  };
  // Completing the job from SetUp frees the store, so each case can create its own job.
  store.update(j->ID, {{"status", "completed"}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The no-browser case depends on no real browser being found, so it is skipped where
    // /Applications exists. GTEST_SKIP leaves the whole test, which is why this case comes last.
    if (!c.browserPath && pathExists("/Applications")) GTEST_SKIP() << "browsers installed here";
    env.set("VDX_BROWSER_PATH", c.browserPath);
    Result<jobRef> created = store.createWithPrefix(Json(), "rk_", "codex");
    ASSERT_TRUE(created.has_value()) << "the previous failed launch must not leave the store busy";
    openExtension(store, **created, 4242, timers, 50ms);
    // The failure is recorded before openExtension returns. The status is extension_not_detected
    // while the error code is browser_launch_failed.
    Json v = store.publicView((*created)->ID).value();
    EXPECT_EQ(v["status"], "extension_not_detected");
    EXPECT_EQ(v["error"]["code"], "browser_launch_failed");
    ASSERT_TRUE(v["error"]["message"].is_string());
    EXPECT_FALSE(v["error"]["message"].get<std::string>().empty());
    if (!c.message.empty()) {
      EXPECT_EQ(v["error"]["message"], c.message);
    }
    EXPECT_EQ(v["completed_at"], v["updated_at"]);
    // No watch was scheduled: the job stays as the failure left it.
    drainTimers(timers, 100ms);
    EXPECT_EQ(store.publicView((*created)->ID).value(), v);
  }
}

TEST_F(LauncherTest, BridgeFailureClosesTheJob) {
  // A bridge failure sets status failed with code bridge_start_failed and the error's own text.
  // The returned value is the closed public view.
  Json v = closeJobForBridgeFailure(store, j->ID, Error::plain("listen tcp: no room")).value();
  EXPECT_EQ(v["status"], "failed");
  EXPECT_EQ(v["error"],
            (Json{{"code", "bridge_start_failed"}, {"message", "listen tcp: no room"}}));
  EXPECT_EQ(v["completed_at"], v["updated_at"]);
  // The failed job must not block new jobs.
  EXPECT_TRUE(store.createWithPrefix(Json(), "rk_", "codex").has_value());
}

TEST(BridgeStarter, ConcurrentCallersShareOneStart) {
  jobStore store;
  loopbackServer bridge(store, "abcdefghijklmnopabcdefghijklmnop");
  bridgeStarter starter(bridge);
  std::vector<std::future<Result<int>>> calls;
  // Eight threads call ensureBridge at once. Each must get the bridge's own port, and that port
  // must be positive.
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return starter.ensureBridge(); }));
  }
  for (auto& c : calls) {
    Result<int> port = c.get();
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(*port, bridge.port());
  }
  EXPECT_GT(bridge.port(), 0);
}

TEST(BridgeStarter, AFailedStartIsKeptForGood) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes need free descriptors of their own; this test takes them all away.
  GTEST_SKIP() << "needs a process without sanitizers";
#endif
  jobStore store;
  loopbackServer bridge(store, "abcdefghijklmnopabcdefghijklmnop");
  bridgeStarter starter(bridge);
  // No descriptor can be opened while the limit is this low, so the listener cannot be made.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  Result<int> first = starter.ensureBridge();
  // The limit is restored right after the first call, before assertions or anything else needs a
  // descriptor.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_FALSE(first.has_value());
  EXPECT_FALSE(first.error().message.empty());
  // The second call runs with normal limits yet returns the same message. The port stays 0, so the
  // failure is kept rather than retried.
  Result<int> second = starter.ensureBridge();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, first.error().message);
  EXPECT_EQ(bridge.port(), 0);
}

}  // namespace
}  // namespace vdx::jobs
