// The job table: creation under the busy rule, views, updates, cancellation and the long poll.
#include "jobs/job_store.h"

#include <re2/re2.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "base/crypto.h"
#include "jobs/wire.h"

namespace vdx::jobs {

// The flag is set under the signal's own mutex, so a waiter testing it cannot miss the change.
// Notification happens after the lock is dropped. Because fired_ never returns to false, every
// waiter, present or later, is released for good.
void changeSignal::fire() {
  {
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

// The predicate form re-tests fired_ after each wakeup, so spurious wakeups never end the wait
// early. A signal fired before the call makes it return true at once.
bool changeSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return fired_; });
}

// Anything not in this list counts as active, including "opening_extension" and any status text
// the extension invents.
bool isTerminalStatus(std::string_view status) {
  static constexpr std::array<std::string_view, 4> kTerminal = {
      kStatusCompleted, kStatusCancelled, kStatusFailed, kStatusExtensionNotDetected};
  for (std::string_view t : kTerminal) {
    if (status == t) return true;
  }
  return false;
}

namespace {

// The reported fields that update() takes from a changes object, by their wire keys.
struct reportedField {
  std::string_view key;
  // Member pointers let publicJobLocked and applyChangesLocked treat all six reported fields in
  // one loop each. A field added to this table is both shown in the view and accepted by update.
  Json job::*field;
};
constexpr std::array<reportedField, 6> kReportedFields = {{
    {"started_at", &job::StartedAt},
    {"completed_at", &job::CompletedAt},
    {"progress", &job::Progress},
    {"result", &job::Result},
    {"error", &job::Error},
    {"user_action", &job::UserAction},
}};

// Fires the job's signal and puts a fresh one in its place; called under the store's lock.
void signalChangeLocked(job& j) {
  // Waiters already holding the old signal are released. The fresh, unfired one is what later
  // waitForUpdate calls copy, so each change wakes only the waiters that were waiting before it.
  j.updated->fire();
  j.updated = std::make_shared<changeSignal>();
}

}  // namespace

// The raw pointer is only valid while mu_ is held. The map's std::less<> lets a string_view be
// looked up without building a std::string.
job* jobStore::findLocked(std::string_view id) const {
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second.get();
}

// Token, CancelRequested and AgentChannel are never included. A reported field holding null is
// left out, so a job with only Progress set shows "progress" but no "result" key.
Json jobStore::publicJobLocked(const job& j) {
  Json view = Json::object();
  view["schema_version"] = "1.0";
  view["job_id"] = j.ID;
  view["status"] = j.Status;
  view["created_at"] = j.CreatedAt;
  view["updated_at"] = j.UpdatedAt;
  view["request"] = j.Request;
  for (const reportedField& f : kReportedFields) {
    const Json& value = j.*(f.field);
    if (!value.is_null()) view[std::string(f.key)] = value;
  }
  return view;
}

// A non-object changes value still renews updated_at and wakes waiters. A reported key present
// with a null value overwrites the field, which then drops out of the view.
void jobStore::applyChangesLocked(job& j, const Json& changes) {
  if (changes.is_object()) {
    if (auto it = changes.find("status"); it != changes.end()) j.Status = stringValue(*it);
    for (const reportedField& f : kReportedFields) {
      if (auto it = changes.find(f.key); it != changes.end()) j.*(f.field) = *it;
    }
  }
  j.UpdatedAt = nowISO();
  // A completed_at the extension already reported is kept. Otherwise a terminal job gets the same
  // time as its new updated_at.
  if (isTerminalStatus(j.Status) && j.CompletedAt.is_null()) j.CompletedAt = j.UpdatedAt;
  signalChangeLocked(j);
}

Result<jobRef> jobStore::createWithPrefix(Json request, std::string_view prefix,
                                          std::string_view agentChannel) {
  // The busy test and the insert happen in one hold of the lock, so two concurrent creates cannot
  // both pass the test.
  std::lock_guard lock(mu_);
  // Terminal jobs stay in the map and never block. The first non-terminal job found is the one
  // returned in the busy error.
  for (const auto& [id, existing] : jobs_) {
    if (!isTerminalStatus(existing->Status)) {
      return fail(Error::coded(std::string(kBusyCode), std::string(kBusyMessage),
                               publicJobLocked(*existing)));
    }
  }
  // Both random values are drawn before anything is inserted, so a failure leaves the table
  // unchanged.
  Result<std::string> hex = randomHex(16);
  if (!hex) return fail(hex.error());
  Result<std::string> token = randomToken();
  if (!token) return fail(token.error());

  auto created = std::make_shared<job>();
  created->ID = std::string(prefix) + *hex;
  created->Token = std::move(*token);
  created->Request = std::move(request);
  created->Status = std::string(kStatusOpeningExtension);
  created->CreatedAt = nowISO();
  created->UpdatedAt = created->CreatedAt;
  created->AgentChannel = std::string(agentChannel);
  // signalChangeLocked and waitForUpdate both dereference this pointer, so every job must start
  // with a signal.
  created->updated = std::make_shared<changeSignal>();
  jobs_.emplace(created->ID, created);
  return created;
}

// The shared pointer keeps the job alive after the lock is released. Only the fields fixed at
// creation may be read through it.
jobRef jobStore::get(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

std::optional<Json> jobStore::publicView(std::string_view id) const {
  std::lock_guard lock(mu_);
  const job* j = findLocked(id);
  if (j == nullptr) return std::nullopt;
  return publicJobLocked(*j);
}

// An unknown id and a wrong token both give nullptr, so the caller cannot tell which failed.
jobRef jobStore::authenticate(std::string_view id, std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return nullptr;
  if (!constantTimeEquals(token, it->second->Token)) return nullptr;
  return it->second;
}

std::optional<Json> jobStore::update(std::string_view id, const Json& changes) {
  std::lock_guard lock(mu_);
  job* j = findLocked(id);
  if (j == nullptr) return std::nullopt;
  applyChangesLocked(*j, changes);
  return publicJobLocked(*j);
}

std::optional<Json> jobStore::updateIfStatus(std::string_view id, std::string_view expectedStatus,
                                             const Json& changes) {
  std::lock_guard lock(mu_);
  job* j = findLocked(id);
  // The status is compared exactly. A job the extension already moved on is left untouched and
  // nothing is returned.
  if (j == nullptr || j->Status != expectedStatus) return std::nullopt;
  applyChangesLocked(*j, changes);
  return publicJobLocked(*j);
}

std::optional<Json> jobStore::requestCancel(std::string_view id) {
  std::lock_guard lock(mu_);
  job* j = findLocked(id);
  if (j == nullptr) return std::nullopt;
  // A terminal job gets no new updated_at and no wakeup, but its view is still returned. A
  // repeated cancel on an active job renews updated_at and wakes waiters again.
  if (!isTerminalStatus(j->Status)) {
    j->CancelRequested = true;
    j->UpdatedAt = nowISO();
    signalChangeLocked(*j);
  }
  return publicJobLocked(*j);
}

std::optional<Json> jobStore::state(std::string_view id) const {
  std::lock_guard lock(mu_);
  const job* j = findLocked(id);
  if (j == nullptr) return std::nullopt;
  Json view = Json::object();
  view["job"] = publicJobLocked(*j);
  view["cancel_requested"] = j->CancelRequested;
  view["agent_channel"] = j->AgentChannel;
  return view;
}

std::optional<Json> jobStore::waitForUpdate(std::string_view id, std::string_view afterUpdatedAt,
                                            std::chrono::nanoseconds timeout) {
  // The deadline is fixed before the lock so that time spent waiting for it counts.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  std::shared_ptr<changeSignal> signal;
  {
    std::lock_guard lock(mu_);
    const job* j = findLocked(id);
    if (j == nullptr) return std::nullopt;
    // Returns at once when there is no cursor, when the cursor is stale (for example "...:00Z"
    // against a job now at "...:01.5Z"), or when the job is terminal and no change can follow.
    if (afterUpdatedAt.empty() || afterUpdatedAt != j->UpdatedAt || isTerminalStatus(j->Status)) {
      return publicJobLocked(*j);
    }
    // The signal is copied under the lock. Replacement happens under the same lock, so any change
    // made after this point fires exactly this signal.
    signal = j->updated;
  }
  // A zero or negative timeout skips the wait. The wait's outcome is ignored because both outcomes
  // return the view as it stands after the wait.
  if (timeout > std::chrono::nanoseconds::zero()) signal->waitUntil(deadline);
  return publicView(id);
}

std::string formatISO(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  // floor rather than truncation keeps the time of day non-negative for instants before the epoch.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> tod{t - day};
  char buf[64];
  // Worked example: a time of day of 09:05:07.120000000 prints "09:05:07" here. The fraction
  // ".120000000" is then trimmed to ".12", giving "09:05:07.12Z".
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(tod.hours().count()),
                        int(tod.minutes().count()), static_cast<long long>(tod.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  long long nanos = tod.subseconds().count();
  // A nonzero count has at least one nonzero digit, so the trimming loop stops before emptying the
  // fraction.
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  out += 'Z';
  return out;
}

std::string nowISO() {
  return formatISO(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

Status validateJobID(std::string_view id) {
  // The pattern is compiled once, as a function-local static. It needs at least one hex digit, so
  // "rk_" alone and upper-case hex are rejected.
  static const RE2 kJobID("^(rk|ag)_[a-f0-9]+$");
  if (!RE2::FullMatch(re2::StringPiece(id.data(), id.size()), kJobID))
    return fail(std::string(kInvalidJobIDMessage));
  return {};
}

}  // namespace vdx::jobs
