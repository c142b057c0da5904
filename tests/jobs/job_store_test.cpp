// The job store: busy rule, views, update rules, cancellation, the long poll, ids and times.
#include "jobs/job_store.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "jobs/wire.h"

namespace vdx::jobs {
namespace {

using namespace std::chrono_literals;

// Creates a job for channel "codex" and records a non-fatal failure when the store refuses it,
// returning nullptr in that case. The streamed message is only evaluated when the expectation
// fails, so error() is read only on a refused creation.
jobRef mustCreate(jobStore& store, Json request = Json(), std::string_view prefix = "rk_") {
  Result<jobRef> created = store.createWithPrefix(std::move(request), prefix, "codex");
  EXPECT_TRUE(created.has_value()) << created.error().message;
  return created ? *created : nullptr;
}

// nowISO has nanosecond resolution, but two calls may still meet in the same instant on a
// coarse clock; wait until the text moves on so "updated_at changed" is observable.
void letClockTick(const std::string& since) {
  while (nowISO() == since) std::this_thread::sleep_for(1us);
}

// Reads the job's public view by its ID through the store, with value() expecting the lookup to
// succeed.
Json viewOf(const jobStore& store, const jobRef& j) { return store.publicView(j->ID).value(); }

// A new ID is the prefix followed by exactly 32 lowercase hex digits. The token is 43 characters
// drawn only from letters, digits, '-' and '_'.
TEST(JobStore, NewJobHasIdTokenAndExactlySixKeys) {
  jobStore store;
  jobRef j = mustCreate(store);
  EXPECT_TRUE(RE2::FullMatch(j->ID, "rk_[0-9a-f]{32}")) << j->ID;
  EXPECT_TRUE(RE2::FullMatch(j->Token, "[A-Za-z0-9_-]{43}")) << j->Token;

  Json view = viewOf(store, j);
  // A fresh view has exactly these six keys, and updated_at equals created_at. created_at is
  // copied from the view because it comes from the clock, and request is null because mustCreate
  // passes a default Json.
  Json expected = {{"schema_version", "1.0"},          {"job_id", j->ID},
                   {"status", "opening_extension"},    {"created_at", view["created_at"]},
                   {"updated_at", view["created_at"]}, {"request", nullptr}};
  EXPECT_EQ(view, expected);
  // Searching the serialized text rules out the token appearing anywhere in the view, even as a
  // key name.
  EXPECT_EQ(jsonString(view).find("token"), std::string::npos);

  // state() wraps the public view with the two private fields: cancel_requested, which starts
  // false, and agent_channel, which is the channel given at creation.
  Json state = store.state(j->ID).value();
  EXPECT_EQ(state, (Json{{"job", view}, {"cancel_requested", false}, {"agent_channel", "codex"}}));
}

// The request object must come back exactly as given, and the "ag_" prefix must be used for the
// ID.
TEST(JobStore, RequestIsStoredUnchangedAndFeaturePrefixWorks) {
  jobStore store;
  Json request = {{"asin", "B0TEST"}, {"keywords", {"a", "b"}}};
  jobRef j = mustCreate(store, request, "ag_");
  EXPECT_TRUE(j->ID.starts_with("ag_"));
  EXPECT_EQ(viewOf(store, j)["request"], request);
}

// Only the four lowercase terminal texts free the store, and the comparison is case-sensitive. A
// null status counts as the empty text, which is active.
TEST(JobStore, BusyWhileAnyJobIsActive) {
  struct Case {
    const char* name;
    Json changes;  // applied to the first job before the second creation
    bool busy;
  };
  const Case kCases[] = {
      {"opening_extension", Json::object(), true},
      {"extension status", {{"status", "waiting_for_login"}}, true},
      {"status null is the empty text, active", {{"status", nullptr}}, true},
      {"status in upper case is not terminal", {{"status", "COMPLETED"}}, true},
      {"completed", {{"status", "completed"}}, false},
      {"cancelled", {{"status", "cancelled"}}, false},
      {"failed", {{"status", "failed"}}, false},
      {"extension_not_detected", {{"status", "extension_not_detected"}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    jobStore store;
    jobRef first = mustCreate(store);
    // The view is captured right after the update so the busy error's activeJob can be compared
    // with what the blocking job looked like at that moment.
    Json firstView = store.update(first->ID, c.changes).value();
    // The second creation uses a different channel, so the busy rule holds across channels.
    Result<jobRef> second = store.createWithPrefix(Json(), "rk_", "claude");
    if (c.busy) {
      ASSERT_FALSE(second.has_value());
      EXPECT_EQ(second.error().code, "busy");
      EXPECT_EQ(second.error().message, "Another Connector job is already active");
      ASSERT_TRUE(second.error().activeJob.has_value());
      EXPECT_EQ(*second.error().activeJob, firstView);
    } else {
      ASSERT_TRUE(second.has_value()) << second.error().message;
      EXPECT_NE((*second)->ID, first->ID);
    }
  }
}

// Sixteen threads race to create a job. Exactly one must win, which means the store checks for an
// active job and inserts the new one as a single step.
TEST(JobStore, ConcurrentCreationsExactlyOneWins) {
  jobStore store;
  constexpr int kThreads = 16;
  std::atomic<int> wins{0}, busy{0};
  // The promise and shared_future form a start gate, releasing every thread at once so their
  // creations overlap as much as possible.
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.wait();
      Result<jobRef> r = store.createWithPrefix(Json(), "rk_", "codex");
      if (r) {
        ++wins;
      } else if (r.error().code == "busy") {
        ++busy;
      }
    });
  }
  go.set_value();
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(busy.load(), kThreads - 1);
}

TEST(JobStore, UpdateRules) {
  struct Case {
    const char* name;
    Json before;   // applied first (may be null)
    Json changes;  // the update under test
    Json expect;   // keys expected in the view; "=updated_at" means equal to the new updated_at
    std::vector<std::string> absent;
  };
  // Non-string statuses become their JSON text (3 becomes "3", true becomes "true"). Reaching
  // "completed" without a completed_at fills it with the new updated_at, while an explicit
  // completed_at is kept. A null value removes its key. Seven protected keys are ignored. Changes
  // that are not an object change nothing but updated_at.
  const Case kCases[] = {
      {"status and progress",
       nullptr,
       {{"status", "running"}, {"progress", {{"done", 1}}}},
       {{"status", "running"}, {"progress", {{"done", 1}}}},
       {"completed_at"}},
      {"number status becomes its text", nullptr, {{"status", 3}}, {{"status", "3"}}, {}},
      {"boolean status becomes its text", nullptr, {{"status", true}}, {{"status", "true"}}, {}},
      {"completed fills completed_at",
       nullptr,
       {{"status", "completed"}},
       {{"status", "completed"}, {"completed_at", "=updated_at"}},
       {}},
      {"failed keeps its own completed_at",
       nullptr,
       {{"status", "failed"}, {"completed_at", "2020-01-01T00:00:00Z"}},
       {{"completed_at", "2020-01-01T00:00:00Z"}},
       {}},
      {"completed_at null on a terminal job fills it again",
       {{"status", "completed"}, {"completed_at", "x"}},
       {{"completed_at", nullptr}},
       {{"completed_at", "=updated_at"}},
       {}},
      {"terminal job can go back to active",
       {{"status", "completed"}},
       {{"status", "running"}},
       {{"status", "running"}},
       {}},
      {"null removes progress",
       {{"progress", 5}},
       {{"progress", nullptr}},
       Json::object(),
       {"progress"}},
      {"values of any type are kept",
       nullptr,
       {{"result", {1, "two"}}, {"error", "text"}, {"user_action", 0.5}, {"started_at", false}},
       {{"result", {1, "two"}}, {"error", "text"}, {"user_action", 0.5}, {"started_at", false}},
       {}},
      {"protected keys are ignored",
       nullptr,
       {{"job_id", "rk_0"},
        {"token", "t"},
        {"request", 1},
        {"created_at", "c"},
        {"cancel_requested", true},
        {"agent_channel", "x"},
        {"schema_version", "2"}},
       {{"schema_version", "1.0"}, {"request", nullptr}},
       {}},
      {"non-object changes are no changes",
       nullptr,
       Json::array({1}),
       {{"status", "opening_extension"}},
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    jobStore store;
    jobRef j = mustCreate(store);
    // The setup update's result is ignored. Only the state it leaves behind matters.
    if (!c.before.is_null()) store.update(j->ID, c.before);
    Json old = viewOf(store, j);
    // Waiting for the clock to move makes the check below meaningful: every update, even an empty
    // or fully ignored one, must give a new updated_at.
    letClockTick(old["updated_at"]);
    Json view = store.update(j->ID, c.changes).value();
    EXPECT_NE(view["updated_at"], old["updated_at"]);
    EXPECT_EQ(view["created_at"], old["created_at"]);
    EXPECT_EQ(view["job_id"], j->ID);
    for (const auto& [key, value] : c.expect.items()) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(view.contains(key)) << view.dump();
      // "=updated_at" compares the key with this same view's new timestamp, since its value is
      // only known after the update.
      if (value == "=updated_at") {
        EXPECT_EQ(view[key], view["updated_at"]);
      } else {
        EXPECT_EQ(view[key], value);
      }
    }
    for (const std::string& key : c.absent) EXPECT_FALSE(view.contains(key)) << key;
    // The returned view must equal a fresh read, so update() returns the stored state rather than
    // a partial copy.
    EXPECT_EQ(view, viewOf(store, j));
  }
}

// update() can neither set nor clear cancel_requested. Only requestCancel raises it, and once
// raised it stays raised.
TEST(JobStore, CancelRequestedIsOnlyRaisedByRequestCancel) {
  jobStore store;
  jobRef j = mustCreate(store);
  store.update(j->ID, {{"cancel_requested", true}});
  EXPECT_FALSE(store.state(j->ID).value()["cancel_requested"]);

  std::string before = viewOf(store, j)["updated_at"];
  letClockTick(before);
  // On an active job, requestCancel returns the public view with a new updated_at and the status
  // unchanged. The flag appears only through state().
  Json view = store.requestCancel(j->ID).value();
  EXPECT_NE(view["updated_at"], before);
  EXPECT_EQ(view["status"], "opening_extension");
  EXPECT_FALSE(view.contains("cancel_requested"));
  EXPECT_TRUE(store.state(j->ID).value()["cancel_requested"]);

  store.update(j->ID, {{"cancel_requested", false}});
  EXPECT_TRUE(store.state(j->ID).value()["cancel_requested"]);
}

// On a terminal job, requestCancel returns the stored view unchanged. It neither replaces nor
// fires the update signal, and it leaves the flag false.
TEST(JobStore, CancelOnTerminalJobChangesNothingAndWakesNobody) {
  jobStore store;
  jobRef j = mustCreate(store);
  Json done = store.update(j->ID, {{"status", "completed"}}).value();
  // Reads the job's current signal directly, the same object a waiter would hold.
  auto signal = [&] {
    // The current signal, as a waiter would take it.
    return j->updated;
  };
  auto before = signal();
  letClockTick(done["updated_at"]);
  EXPECT_EQ(store.requestCancel(j->ID).value(), done);
  EXPECT_EQ(signal(), before);
  // Polling the old signal with a deadline that has already passed must report that it was not
  // fired.
  EXPECT_FALSE(before->waitUntil(std::chrono::steady_clock::now()));
  EXPECT_FALSE(store.state(j->ID).value()["cancel_requested"]);
}

// Every store entry point gives nothing or nullptr for an ID the store does not hold, including
// the long poll with a zero time-out.
TEST(JobStore, UnknownIdGivesNothingEverywhere) {
  jobStore store;
  mustCreate(store);
  const std::string id = "rk_00000000000000000000000000000000";
  EXPECT_EQ(store.get(id), nullptr);
  EXPECT_FALSE(store.publicView(id));
  EXPECT_FALSE(store.update(id, Json::object()));
  EXPECT_FALSE(store.updateIfStatus(id, "opening_extension", Json::object()));
  EXPECT_FALSE(store.requestCancel(id));
  EXPECT_FALSE(store.state(id));
  EXPECT_FALSE(store.waitForUpdate(id, "", 0ms));
  EXPECT_EQ(store.authenticate(id, ""), nullptr);
}

// Only the exact token authenticates, and a completed job still authenticates. A prefix, an
// extension, another job's token and a one-character change all fail.
TEST(JobStore, Authenticate) {
  jobStore store;
  jobRef a = mustCreate(store);
  store.update(a->ID, {{"status", "completed"}});
  jobRef b = mustCreate(store);
  EXPECT_EQ(store.authenticate(a->ID, a->Token), a);
  EXPECT_EQ(store.authenticate(a->ID, a->Token.substr(0, 42)), nullptr);
  EXPECT_EQ(store.authenticate(a->ID, a->Token + "x"), nullptr);
  EXPECT_EQ(store.authenticate(a->ID, ""), nullptr);
  EXPECT_EQ(store.authenticate(a->ID, b->Token), nullptr);
  std::string flipped = a->Token;
  // The replacement is chosen so it always differs from the original last character.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(store.authenticate(a->ID, flipped), nullptr);
}

// updateIfStatus applies the changes only while the job's status equals the expected text.
// Otherwise it returns nothing and leaves the job as it was.
TEST(JobStore, UpdateIfStatusOnlyWhileStatusHolds) {
  jobStore store;
  jobRef j = mustCreate(store);
  Json changes = {{"status", "extension_not_detected"}};
  store.update(j->ID, {{"status", "running"}});
  EXPECT_FALSE(store.updateIfStatus(j->ID, "opening_extension", changes));
  EXPECT_EQ(viewOf(store, j)["status"], "running");

  // Completing j first is needed because the busy rule would otherwise refuse k.
  store.update(j->ID, {{"status", "completed"}});
  jobRef k = mustCreate(store);
  Json view = store.updateIfStatus(k->ID, "opening_extension", changes).value();
  EXPECT_EQ(view["status"], "extension_not_detected");
  // "extension_not_detected" is terminal, so completed_at is filled with the new updated_at just
  // as for "completed".
  EXPECT_EQ(view["completed_at"], view["updated_at"]);
}

// The wait returns at once when `after` is empty or does not equal the current updated_at, and
// also for a terminal job even when the timestamp matches. The 30 s bound is well below the 60 s
// time-out, so a real wait would fail the check.
TEST(JobStore, WaitReturnsAtOnceWithoutMatchingTimestampOrForTerminalJob) {
  jobStore store;
  jobRef j = mustCreate(store);
  std::string current = viewOf(store, j)["updated_at"];
  // A long time-out that these cases must never reach.
  for (std::string_view after : {std::string_view(""), std::string_view("2000-01-01T00:00:00Z")}) {
    SCOPED_TRACE(after);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store.waitForUpdate(j->ID, after, 60s).value(), viewOf(store, j));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  Json done = store.update(j->ID, {{"status", "failed"}}).value();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store.waitForUpdate(j->ID, done["updated_at"].get<std::string>(), 60s).value(), done);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// With a matching timestamp and no change, the wait returns the unchanged view after the time-out.
// Zero and negative time-outs return immediately.
TEST(JobStore, WaitTimesOutWithUnchangedView) {
  jobStore store;
  jobRef j = mustCreate(store);
  Json view = viewOf(store, j);
  std::string current = view["updated_at"];
  EXPECT_EQ(store.waitForUpdate(j->ID, current, 20ms).value(), view);
  EXPECT_EQ(store.waitForUpdate(j->ID, current, 0ms).value(), view);
  EXPECT_EQ(store.waitForUpdate(j->ID, current, -5ms).value(), view);
}

// Every kind of change wakes all waiters, including an empty update, an update with no changes and
// a cancel request.
TEST(JobStore, ChangesWakeEveryWaiter) {
  struct Case {
    const char* name;
    std::function<void(jobStore&, const std::string&)> change;
  };
  const Case kCases[] = {
      {"update with changes",
       [](jobStore& s, const std::string& id) {
         s.update(id, {{"status", "running"}});
       }},
      {"empty update", [](jobStore& s, const std::string& id) { s.update(id, Json::object()); }},
      {"absent changes", [](jobStore& s, const std::string& id) { s.update(id, Json()); }},
      {"cancel request", [](jobStore& s, const std::string& id) { s.requestCancel(id); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    jobStore store;
    jobRef j = mustCreate(store);
    std::string current = viewOf(store, j)["updated_at"];
    // This copy keeps the original signal alive and lets its reference count show how many waiters
    // hold it.
    auto oldSignal = j->updated;
    std::vector<std::future<Json>> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.push_back(std::async(
          std::launch::async, [&] { return store.waitForUpdate(j->ID, current, 60s).value(); }));
    }
    // Every waiter has taken the signal once the store holds three extra references to it.
    while (oldSignal.use_count() < 5) std::this_thread::sleep_for(1ms);
    // Waiting for the clock to move ensures the change produces an updated_at different from
    // `current`, which each woken waiter checks.
    letClockTick(current);
    c.change(store, j->ID);
    for (auto& w : waiters) {
      ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
      Json got = w.get();
      EXPECT_NE(got["updated_at"], current);
      EXPECT_EQ(got, viewOf(store, j));
    }
    EXPECT_NE(j->updated, oldSignal);  // a fired signal is replaced, never reused
  }
}

// An ID is valid only if it is "rk_" or "ag_" in lower case followed by at least one lowercase hex
// digit, with nothing before or after. A failure carries the message "invalid job id".
TEST(JobStore, ValidateJobID) {
  for (const char* good : {"rk_0", "ag_1", "rk_0123456789abcdef0123456789abcdef", "ag_f"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(validateJobID(good).has_value());
  }
  for (const char* bad : {"rk_", "ag_", "rk_ABC", "rk_abcG", "RK_abc", "xx_abc", "rk-abc",
                          "rk_abc ", " rk_abc", "rk_abc\n", "rk_abc/x", ""}) {
    SCOPED_TRACE(bad);
    Status s = validateJobID(bad);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "invalid job id");
    EXPECT_TRUE(s.error().code.empty());
  }
}

// formatISO writes UTC with a trailing Z and drops trailing zeros from the fraction. For example,
// 120 ms gives ".12" and 500 µs gives ".0005", while a whole second gets no fraction at all.
TEST(Timestamps, FormatDropsTrailingZerosAndWholeSecondFraction) {
  using namespace std::chrono;
  const auto base = sys_days{2025y / March / 1} + 8h + 15min + 30s;
  struct Case {
    nanoseconds extra;
    const char* text;
  };
  const Case kCases[] = {
      {0ns, "2025-03-01T08:15:30Z"},           {120ms, "2025-03-01T08:15:30.12Z"},
      {1ns, "2025-03-01T08:15:30.000000001Z"}, {123456789ns, "2025-03-01T08:15:30.123456789Z"},
      {500us, "2025-03-01T08:15:30.0005Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatISO(base + c.extra), c.text);
  }
  EXPECT_EQ(formatISO(sys_days{1999y / December / 31} + 23h + 59min + 59s), "1999-12-31T23:59:59Z");
}

// Fifty samples must match the pattern: an optional fraction of up to nine digits that never ends
// in 0.
TEST(Timestamps, NowHasTheRFC3339Form) {
  for (int i = 0; i < 50; ++i) {
    std::string t = nowISO();
    SCOPED_TRACE(t);
    EXPECT_TRUE(RE2::FullMatch(t, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)"));
  }
}

}  // namespace
}  // namespace vdx::jobs
