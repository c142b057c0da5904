// The serve role under sustained load: an agent runs keyword-rank jobs one after another while
// a stand-in extension reports each job over the real bridge and a crowd of other bridge clients
// reads and writes the current job on keep-alive connections. Checks that no update is lost,
// every poll ends, and the connector's threads return to their idle level afterwards; prints
// the figures (jobs, updates, memory, threads). VDX_SOAK_JOBS sets the number of jobs (the
// short form run by the test suite uses a few hundred; bench/soak runs the long form).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load_support.h"

namespace vdx::loadtest {
namespace {

using Clock = std::chrono::steady_clock;

long envNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  long value = std::strtol(text, nullptr, 10);
  return value > 0 ? value : fallback;
}

const Json kStartArgs = {{"asin", "B0ABCDEFGH"}, {"keywords", {"red shoes", "boots"}}};

// The job the crowd of bridge clients works on; replaced as the agent starts new jobs.
class currentJob {
 public:
  struct value {
    std::string id;
    std::string token;
  };
  void set(value v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  value get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;  // guards value_
  value value_;
};

// The highest progress step the agent has seen in a poll answer of the current job, so that
// the extension posts step k+1 only after the agent saw step k: then every step must reach the
// agent, and a lost update or a lost wake-up stalls the road where the test sees it.
class stepMailbox {
 public:
  void reset() {
    std::lock_guard lock(mu_);
    seen_ = 0;
  }
  void saw(long step) {
    {
      std::lock_guard lock(mu_);
      seen_ = std::max(seen_, step);
    }
    changed_.notify_all();
  }
  bool waitFor(long step, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return seen_ >= step; });
  }

 private:
  std::mutex mu_;  // guards seen_
  std::condition_variable changed_;
  long seen_ = 0;
};

// What the bridge clients and the extension counted; the first problem of each kind is kept.
struct tally {
  std::atomic<long> gets{0};
  std::atomic<long> posts{0};
  std::atomic<long> failures{0};
  std::mutex mu;  // guards firstFailure
  std::string firstFailure;

  void fail(const std::string& what) {
    if (failures.fetch_add(1) == 0) {
      std::lock_guard lock(mu);
      firstFailure = what;
    }
  }
};

// One member of the crowd: a keep-alive connection that reads the current job and, every
// eighth request, posts a user action into it, until told to stop.
void crowdClient(int index, int port, const currentJob& job, std::atomic<bool>& stop,
                 std::chrono::milliseconds pace, tally& counts) {
  auto connection = std::make_unique<bridgeClient>(port);
  for (long n = 0; !stop.load(); ++n) {
    currentJob::value target = job.get();
    if (!connection->connected()) {
      counts.fail("crowd client " + std::to_string(index) + " could not connect");
      connection = std::make_unique<bridgeClient>(port);
      std::this_thread::sleep_for(pace);
      continue;
    }
    const bool post = n % 8 == 7;
    const std::string body =
        post ? jsonString(Json{{"user_action", {{"client", index}, {"n", n}}}}) : std::string();
    auto answer = connection->send(post ? "POST" : "GET", target.id, target.token, body);
    if (!answer) {
      counts.fail("crowd client " + std::to_string(index) + ": no answer");
      connection = std::make_unique<bridgeClient>(port);
    } else {
      auto view = parseJSON(answer->body);
      if (answer->status != 200 || !view || !view->is_object() ||
          (*view)["job"].value("job_id", "") != target.id) {
        counts.fail("crowd client " + std::to_string(index) + ": " +
                    std::to_string(answer->status) + " " + answer->body);
      }
      (post ? counts.posts : counts.gets).fetch_add(1);
    }
    std::this_thread::sleep_for(pace);
  }
}

// The extension's side of one job: reads it, reports it running, posts each progress step once
// the agent saw the one before, then completes it with a result that names the job.
void extensionRoad(const test::extensionPage& page, long steps, stepMailbox& seen, tally& counts) {
  bridgeClient bridge(page.port);
  auto post = [&](const Json& changes) {
    auto answer = bridge.send("POST", page.jobID, page.token, jsonString(changes));
    if (!answer || answer->status != 200) {
      counts.fail("extension post to " + page.jobID + " failed: " +
                  (answer ? std::to_string(answer->status) + " " + answer->body : "no answer"));
      return false;
    }
    counts.posts.fetch_add(1);
    return true;
  };
  auto state = bridge.send("GET", page.jobID, page.token);
  if (!state || state->status != 200) {
    counts.fail("extension could not read " + page.jobID);
    return;
  }
  counts.gets.fetch_add(1);
  if (!post({{"status", "running"}, {"started_at", "2026-01-01T00:00:00Z"}})) return;
  for (long k = 1; k <= steps; ++k) {
    if (!post({{"progress", {{"step", k}, {"of", steps}}}})) return;
    if (!seen.waitFor(k, 60s)) {
      counts.fail("the agent never saw progress step " + std::to_string(k) + " of " + page.jobID);
      return;
    }
  }
  post({{"status", "completed"}, {"result", {{"job", page.jobID}, {"steps", steps}}}});
}

// Samples the connector's thread count until stopped and keeps the highest.
class threadWatch {
 public:
  explicit threadWatch(pid_t pid)
      : thread_([this, pid] {
          while (!stop_.load()) {
            peak_ = std::max(peak_.load(), test::procStatusField(pid, "Threads"));
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~threadWatch() {
    stop_ = true;
    thread_.join();
  }
  long peak() const { return peak_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

// Waits until the thread count has not changed for longer than the task pools keep an idle
// thread (5 s), then returns it; or returns the last count when `limit` passes first.
long settledThreads(pid_t pid, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  long last = test::procStatusField(pid, "Threads");
  auto since = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    long now = test::procStatusField(pid, "Threads");
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since > 6s) {
      break;
    }
  }
  return last;
}

TEST(Soak, JobsOneAfterAnotherUnderACrowdOfBridgeClients) {
  const long jobs = envNumber("VDX_SOAK_JOBS", 200);
  const long clients = envNumber("VDX_SOAK_CLIENTS", 100);
  const long steps = envNumber("VDX_SOAK_STEPS", 3);
  const auto pace = std::chrono::milliseconds(envNumber("VDX_SOAK_PACE_MS", 50));
  constexpr long kPollWaitMs = 25000;  // the longest wait an agent may ask for

  vdx::test::TempDir home;
  pageURLs pages(home.path());
  serveProcess serve({{"HOME", home.path()},
                      {"VDX_BROWSER_PATH", pages.browserPath()},
                      {"VDX_EXTENSION_ID", std::nullopt}});
  serve.handshake();

  currentJob job;
  stepMailbox seen;
  tally counts;
  long polls = 0, pollsWithoutChange = 0, rssWarm = -1, rssLoaded = -1;
  std::atomic<bool> stopCrowd{false};
  std::vector<std::thread> crowd;
  std::unique_ptr<threadWatch> watch;
  long idleThreads = -1;
  const auto started = Clock::now();

  Clock::duration inStart{}, inLaunch{}, inRoad{};
  for (long n = 0; n < jobs && !testing::Test::HasFailure(); ++n) {
    const auto jobBegan = Clock::now();
    auto result = serve.callTool("start_keyword_rank_check", kStartArgs);
    const auto startAnswered = Clock::now();
    ASSERT_TRUE(result.has_value()) << "no answer to start call " << n;
    ASSERT_FALSE(result->value("isError", true)) << result->dump();
    const Json view = (*result)["structuredContent"];
    const std::string id = view.value("job_id", "");

    auto url = pages.next();
    ASSERT_TRUE(url.has_value()) << "the browser was not opened for " << id;
    auto page = test::parsePageURL(*url);
    ASSERT_TRUE(page.has_value() && page->jobID == id) << *url;
    job.set({page->jobID, page->token});
    const auto pageOpened = Clock::now();

    if (n == 0) {
      // The bridge runs now; the threads it and the first job needed retire when idle.
      idleThreads = settledThreads(serve.pid(), 30s);
      watch = std::make_unique<threadWatch>(serve.pid());
      for (long c = 0; c < clients; ++c) {
        crowd.emplace_back(crowdClient, int(c), page->port, std::cref(job), std::ref(stopCrowd),
                           pace, std::ref(counts));
      }
    }

    seen.reset();
    std::thread extension(extensionRoad, *page, steps, std::ref(seen), std::ref(counts));
    std::string after = view.value("updated_at", "");
    Json last;
    for (;;) {
      const auto asked = Clock::now();
      auto poll =
          serve.callTool("get_keyword_rank_check",
                         {{"job_id", id}, {"after_updated_at", after}, {"wait_ms", kPollWaitMs}},
                         std::chrono::milliseconds(kPollWaitMs) + 30s);
      if (!poll) {
        ADD_FAILURE() << "a poll of " << id << " never ended";
        break;
      }
      ++polls;
      last = (*poll)["structuredContent"];
      // The extension reports again within moments of every answer, so a poll that ran to its
      // time-out (or came back without a change) missed a wake-up.
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
      if (last.value("updated_at", "") == after || waited.count() >= kPollWaitMs) {
        ++pollsWithoutChange;
        ADD_FAILURE() << "a poll of " << id << " waited " << waited.count()
                      << " ms although the extension kept reporting: " << last.dump();
      }
      after = last.value("updated_at", "");
      if (last.contains("progress")) seen.saw(last["progress"].value("step", 0L));
      const std::string status = last.value("status", "");
      if (status == "completed" || status == "failed" || status == "cancelled" ||
          status == "extension_not_detected") {
        break;
      }
    }
    seen.saw(steps);  // releases an extension that is still waiting after a failure
    extension.join();
    if (n > 0) {
      inStart += startAnswered - jobBegan;
      inLaunch += pageOpened - startAnswered;
      inRoad += Clock::now() - pageOpened;
    }

    // Nothing the extension reported went missing on the way to the agent.
    EXPECT_EQ(last.value("status", ""), "completed") << last.dump();
    EXPECT_EQ(last["result"], Json({{"job", id}, {"steps", steps}})) << last.dump();
    EXPECT_EQ(last["progress"], Json({{"step", steps}, {"of", steps}})) << last.dump();
    EXPECT_EQ(last["started_at"], "2026-01-01T00:00:00Z");
    EXPECT_TRUE(last.contains("completed_at")) << last.dump();

    if (n == std::min(jobs - 1, 9L)) rssWarm = test::procStatusField(serve.pid(), "VmRSS");
    (void)serve.stderrText();
  }
  rssLoaded = test::procStatusField(serve.pid(), "VmRSS");
  const auto elapsed = Clock::now() - started;

  stopCrowd = true;
  for (auto& t : crowd) t.join();
  EXPECT_EQ(counts.failures.load(), 0) << counts.firstFailure;

  // The connector still answers, and once the load is gone its threads return to idle.
  auto ping = serve.request("ping", Json::object());
  EXPECT_TRUE(ping.has_value()) << "no answer to a ping after the load";
  const long peakThreads = watch ? watch->peak() : -1;
  watch.reset();
  long endThreads = -1;
  const auto retireBy = Clock::now() + 30s;
  while (Clock::now() < retireBy) {
    endThreads = test::procStatusField(serve.pid(), "Threads");
    if (endThreads <= idleThreads) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LE(endThreads, idleThreads) << "threads did not return to their idle level";
  const long rssIdle = test::procStatusField(serve.pid(), "VmRSS");
  const long rssPeak = test::procStatusField(serve.pid(), "VmHWM");

  const std::string err = serve.stderrText();
  EXPECT_FALSE(reportsRace(err)) << err;
  EXPECT_TRUE(serve.alive());

  const double seconds = std::chrono::duration<double>(elapsed).count();
  auto perJobMs = [&](Clock::duration total) {
    return std::chrono::duration<double, std::milli>(total).count() /
           double(std::max(1L, jobs - 1));
  };
  const long jobsForGrowth = std::max(1L, jobs - std::min(jobs, 10L));
  std::printf(
      "[soak] jobs=%ld clients=%ld steps=%ld seconds=%.1f jobs_per_s=%.1f\n"
      "[soak] bridge: posts=%ld gets=%ld; agent polls=%ld (polls without a change: %ld)\n"
      "[soak] rss_kb: after_10_jobs=%ld after_all_jobs=%ld idle_after_load=%ld peak=%ld "
      "growth_per_job_bytes=%.0f\n"
      "[soak] threads: idle=%ld peak=%ld after_load=%ld\n"
      "[soak] mean ms per job: start call %.1f, browser launch %.1f, extension road %.1f\n",
      jobs, clients, steps, seconds, double(jobs) / seconds, counts.posts.load(),
      counts.gets.load(), polls, pollsWithoutChange, rssWarm, rssLoaded, rssIdle, rssPeak,
      double(rssLoaded - rssWarm) * 1024.0 / double(jobsForGrowth), idleThreads, peakThreads,
      endThreads, perJobMs(inStart), perJobMs(inLaunch), perJobMs(inRoad));
  std::fflush(stdout);
}

}  // namespace
}  // namespace vdx::loadtest
