// The in-memory table of jobs of one serve process: the one-active-job rule, the views that
// agents and the extension see, updates, cancellation and the long poll.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vdx::jobs {

// A one-shot broadcast: fire() releases every waiter at once and for good. The store replaces a
// fired signal with a fresh one in the same hold of its lock, so a waiter that took the signal
// under the lock can never miss a later change.
class changeSignal {
 public:
  void fire();
  // True when fired before `deadline`, false when the deadline passed first.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;  // guards fired_
  std::condition_variable cv_;
  bool fired_ = false;
};

// One job. ID, Token, Request, CreatedAt and AgentChannel never change after creation and may
// be read by anyone holding the pointer; every other field is guarded by the owning store's
// `mu` and must be read through the store's operations. Reported fields hold JSON null when
// absent (absent and null are the same thing).
struct job {
  std::string ID;
  std::string Token;  // the bridge secret: never part of any view
  Json Request;       // null when the creator passed none
  std::string Status;
  std::string CreatedAt;
  std::string UpdatedAt;
  Json StartedAt;
  Json CompletedAt;
  Json Progress;
  Json Result;
  Json Error;
  Json UserAction;
  bool CancelRequested = false;
  std::string AgentChannel;
  std::shared_ptr<changeSignal> updated;  // the current, unfired signal
};

using jobRef = std::shared_ptr<job>;

// True for the four statuses that end a job; compared byte for byte.
bool isTerminalStatus(std::string_view status);

// Thread-safe: every operation takes `mu` once and builds its result under it; none calls out
// of the store while holding it. Only waitForUpdate blocks, and it waits without the lock.
class jobStore {
 public:
  // Fails with the "busy" error (carrying the active job's public view) while any job is
  // active, or with the random source's error. `request` null means no request.
  [[nodiscard]] Result<jobRef> createWithPrefix(Json request, std::string_view prefix,
                                                std::string_view agentChannel);
  jobRef get(std::string_view id) const;
  // The public view ("public" in the protocol's words), or nothing for an unknown id.
  std::optional<Json> publicView(std::string_view id) const;
  // The job when the id exists and the token matches (constant time for equal lengths).
  jobRef authenticate(std::string_view id, std::string_view token) const;
  // Applies the reported keys of `changes` (an object; null or any non-object means no
  // changes), renews updated_at, fills completed_at for a terminal job and wakes waiters.
  std::optional<Json> update(std::string_view id, const Json& changes);
  // Like update, but only while the job's status is still `expectedStatus`, tested and changed
  // in one hold of the lock. Nothing when the job is missing or its status moved on.
  std::optional<Json> updateIfStatus(std::string_view id, std::string_view expectedStatus,
                                     const Json& changes);
  // Raises cancel_requested on an active job (new updated_at, waiters woken); a terminal job
  // is left as it is. Returns the public view.
  std::optional<Json> requestCancel(std::string_view id);
  // The extension's view: {"job": public view, "cancel_requested", "agent_channel"}.
  std::optional<Json> state(std::string_view id) const;
  // The long poll: returns at once unless `afterUpdatedAt` is not empty, equals the job's
  // updated_at and the job is active; otherwise waits (without the lock) for the next change
  // or the time-out, then returns the view of that moment.
  std::optional<Json> waitForUpdate(std::string_view id, std::string_view afterUpdatedAt,
                                    std::chrono::nanoseconds timeout);

 private:
  static Json publicJobLocked(const job& j);
  static void applyChangesLocked(job& j, const Json& changes);
  job* findLocked(std::string_view id) const;

  mutable std::mutex mu_;  // guards jobs_ and every mutable field of every job in it
  std::map<std::string, jobRef, std::less<>> jobs_;
};

// The current time as RFC 3339 in UTC: up to nine fractional digits without trailing zeros,
// no fraction at all on a whole second.
std::string nowISO();
std::string formatISO(std::chrono::sys_time<std::chrono::nanoseconds> t);

// Accepts "rk_" or "ag_" followed by lower-case hex digits; else the plain "invalid job id".
Status validateJobID(std::string_view id);

}  // namespace vdx::jobs
