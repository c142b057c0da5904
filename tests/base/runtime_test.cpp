// Crypto adapter, child processes, the task pool and the timer queue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/task_pool.h"
#include "base/timer_queue.h"
#include "support/connector_process.h"

namespace vdx {
namespace {

using namespace std::chrono_literals;

TEST(Crypto, RandomIdsAndTokensHaveTheirForms) {
  auto hex = randomHex(16);
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(hex->size(), 32u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  auto token = randomToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->size(), 43u);
  EXPECT_EQ(
      token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(*randomToken(), *token);
}

TEST(Crypto, Base64AndSignatures) {
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(*base64Decode("+/8="), "\xfb\xff");
  EXPECT_FALSE(base64Decode("+/8").has_value());
  EXPECT_FALSE(base64Decode("-_8=").has_value());
  EXPECT_FALSE(base64Decode("+/8= ").has_value());
  EXPECT_EQ(hexEncode(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  auto keys = ed25519GenerateKeyPair();
  ASSERT_TRUE(keys.has_value());
  auto sig = ed25519Sign("payload", keys->secretKey);
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(ed25519Verify(*sig, "payload", keys->publicKey));
  EXPECT_FALSE(ed25519Verify(*sig, "payload ", keys->publicKey));
  EXPECT_FALSE(ed25519Verify(sig->substr(1), "payload", keys->publicKey));
}

TEST(Crypto, ConstantTimeEquals) {
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
  EXPECT_TRUE(constantTimeEquals("", ""));
}

TEST(Process, DetachedChildRunsWithNullStreamsAndIsNotOurs) {
  test::TempDir dir;
  std::string marker = dir.file("ran");
  ASSERT_TRUE(spawnDetached({"/bin/sh",
                             {"-c", "echo out; echo err >&2; ls -l /proc/self/fd/0 > " + marker +
                                        "; echo ppid=$PPID >> " + marker}}));
  // The file exists as soon as the shell opens it; its last line says the child is done.
  Result<std::string> text = readFile(marker);
  for (int i = 0; i < 1000 && !(text && text->find("ppid=") != std::string::npos); ++i) {
    std::this_thread::sleep_for(10ms);
    text = readFile(marker);
  }
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("/dev/null"), std::string::npos);
  EXPECT_EQ(text->find("ppid=" + std::to_string(getpid())), std::string::npos);
}

TEST(Process, DetachedChildDoesNotInheritOurDescriptors) {
  test::TempDir dir;
  int opened = open(dir.file("held").c_str(), O_CREAT | O_WRONLY, 0600);
  int leaked = dup2(opened, 100);  // a descriptor without close-on-exec
  close(opened);
  ASSERT_EQ(leaked, 100);
  std::string marker = dir.file("fds");
  ASSERT_TRUE(spawnDetached(
      {"/bin/sh",
       {"-c", "ls /proc/self/fd > " + marker + ".tmp; mv " + marker + ".tmp " + marker}}));
  for (int i = 0; i < 500 && !pathExists(marker); ++i) std::this_thread::sleep_for(10ms);
  close(leaked);
  auto text = readFile(marker);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << *text;
}

TEST(Process, DetachedStartFailureIsReported) {
  auto st = spawnDetached({"/nonexistent/browser", {"x"}});
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message.find("/nonexistent/browser"), std::string::npos);
  EXPECT_FALSE(spawnDetached({"no-such-program-on-path-vdx", {}}).has_value());
}

TEST(Process, PipedChildIsKilledAndReaped) {
  auto child = PipedChild::start({"/bin/sh", {"-c", "read x; echo got:$x"}});
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(writeAll(child->stdinFd(), "hi\n"));
  char buf[32];
  ssize_t n = read(child->stdoutFd(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "got:hi\n");
  EXPECT_EQ(WEXITSTATUS(child->wait()), 0);

  auto sleeper = PipedChild::start({"/bin/sleep", {"60"}});
  ASSERT_TRUE(sleeper.has_value());
  pid_t pid = sleeper->pid();
  int status = sleeper->killAndReap();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(PipedChild::start({"/nonexistent", {}}).has_value());
}

// An output inherited in non-blocking mode fills up when its reader is slow; nothing written
// may be dropped or cut short then.
TEST(Process, WriteAllWaitsWhileANonBlockingDescriptorIsFull) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, 0), 0);  // only the writing end stays non-blocking
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(50ms);
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, size_t(n));
  });
  Status written = writeAll(fds[1], data);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes arrived";
}

TEST(TaskPool, BlockedTasksDoNotDelayOthers) {
  TaskPool pool;
  std::latch release(1);
  std::atomic<int> quick{0};
  for (int i = 0; i < 20; ++i) pool.submit([&] { release.wait(); });
  std::latch quickDone(100);
  for (int i = 0; i < 100; ++i) {
    pool.submit([&] {
      ++quick;
      quickDone.count_down();
    });
  }
  quickDone.wait();  // would hang if blocked tasks held every thread
  EXPECT_EQ(quick.load(), 100);
  release.count_down();
  pool.waitIdle();
}

// Each blocked task gets exactly one thread however slowly threads start, and short tasks that
// come one after another behind them reuse a thread instead of starting new ones.
TEST(TaskPool, StartsOneThreadPerBlockedTaskAndReusesThemForShortWork) {
  constexpr int kBlocked = 500;
  const long before = test::procStatusField(getpid(), "Threads");
  TaskPool pool;
  std::latch release(1);
  std::latch started(kBlocked);
  // Submitted one by one by a busy thread, as requests parsed off a pipe, while earlier threads
  // are still starting.
  for (int i = 0; i < kBlocked; ++i) {
    pool.submit([&] {
      started.count_down();
      release.wait();
    });
    for (auto until = std::chrono::steady_clock::now() + 50us;
         std::chrono::steady_clock::now() < until;) {
    }
  }
  started.wait();
  const long withBlocked = test::procStatusField(getpid(), "Threads");
  // Workers plus the supervisor, and one more that a sanitizer's runtime may start on its own.
  EXPECT_LE(withBlocked - before, kBlocked + 2);

  for (int i = 0; i < 300; ++i) {
    std::latch done(1);
    pool.submit([&] { done.count_down(); });
    done.wait();
  }
  EXPECT_LE(test::procStatusField(getpid(), "Threads") - withBlocked, 2);
  release.count_down();
  pool.waitIdle();
}

// Becomes an unprivileged user allowed only a few processes, so that the system refuses the
// pool's threads beyond them, and runs more blocking tasks than that through a pool. The exit
// status tells: 0 when every task ran.
int runPoolUnderAProcessLimit() {
  const rlimit few{16, 16};
  if (setrlimit(RLIMIT_NPROC, &few) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 2;
  constexpr int kBlocked = 40;
  std::atomic<int> done{0};
  {
    TaskPool pool;
    std::latch release(1);
    for (int i = 0; i < kBlocked; ++i) {
      pool.submit([&] {
        release.wait();
        ++done;
      });
    }
    std::this_thread::sleep_for(200ms);  // the pool asks for a thread per task meanwhile
    release.count_down();
    pool.submit([&] { ++done; });
    pool.waitIdle();
  }
  return done == kBlocked + 1 ? 0 : 3;
}

// Tasks wait for a thread the system grants later, instead of the process ending.
TEST(TaskPoolDeathTest, RefusedThreadsDelayTasksInsteadOfEndingTheProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user with a process limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(runPoolUnderAProcessLimit()), ::testing::ExitedWithCode(0), "");
}

TEST(TimerQueue, RunsCallbacksInDeadlineOrder) {
  TimerQueue timers;
  std::mutex mu;
  std::vector<int> order;
  std::latch done(3);
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      order.push_back(n);
      done.count_down();
    };
  };
  // The timer thread waits until all three are queued, so that a busy machine that delays this
  // thread past a deadline cannot change the order the queue is judged by.
  std::latch queued(1);
  timers.schedule(0ms, [&] { queued.wait(); });
  timers.schedule(60ms, record(3));
  timers.schedule(20ms, record(1));
  timers.schedule(40ms, record(2));
  queued.count_down();
  done.wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  timers.schedule(1h, [] { FAIL() << "dropped timers must not run"; });
  timers.stop();
}

TEST(Fs, PathsAndDirectories) {
  EXPECT_EQ(joinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(parentPath("/a/b/c"), "/a/b");
  EXPECT_EQ(parentPath("c"), ".");
  EXPECT_EQ(*absoluteCleanPath("/a//b/./c/../d"), "/a/b/d");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*absoluteCleanPath("x/../y"), std::string(cwd) + "/y");
  test::TempDir dir;
  ASSERT_TRUE(makeDirectories(dir.file("p/q/r"), 0700));
  struct stat st;
  ASSERT_EQ(stat(dir.file("p/q").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(writeAll(open(dir.file("p/f").c_str(), O_CREAT | O_WRONLY, 0600), "x"));
  EXPECT_FALSE(makeDirectories(dir.file("p/f/g"), 0700).has_value());
}

}  // namespace
}  // namespace vdx
