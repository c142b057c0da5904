// The elastic task pool.
#include "base/task_pool.h"

#include <algorithm>
#include <thread>

#include "base/thread_start.h"

namespace vdx {
namespace {
// How long a thread waits for new work before it ends.
constexpr auto kIdleRetire = std::chrono::seconds(5);
// How long queued work may wait while no busy worker takes anything before one more starts.
constexpr auto kStallBeforeNewThread = std::chrono::microseconds(200);
// How long the supervisor waits before it tries again when the system refused a thread.
constexpr auto kRetryAfterRefusal = std::chrono::milliseconds(50);
}  // namespace

TaskPool::~TaskPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  workAvailable_.notify_all();
  supervisor_.notify_all();
  changed_.wait(lock, [this] { return threads_ == 0; });
}

// A process or memory limit can make the system refuse a new thread. That is not fatal: the
// work stays queued for the threads that already run, and the supervisor tries again later.
bool TaskPool::startThreadLocked(void (TaskPool::*loop)()) {
  Result<std::thread> started = startThread([this, loop] { (this->*loop)(); });
  if (!started) return false;
  started->detach();
  ++threads_;  // the new thread waits for mu_, which the caller holds
  return true;
}

bool TaskPool::startWorkerLocked() {
  if (!startThreadLocked(&TaskPool::workerLoop)) return false;
  ++startingThreads_;
  return true;
}

void TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back({Clock::now(), std::move(task)});
  if (idleThreads_ + startingThreads_ >= queue_.size()) {
    workAvailable_.notify_one();
    return;
  }
  if (threads_ == (supervising_ ? 1u : 0u)) {
    if (startWorkerLocked()) return;
    if (threads_ == 0) {
      // Not one thread could be started, and none runs that would take the work later: the
      // caller runs it, rather than leave it waiting for good.
      while (!queue_.empty()) runOldestLocked(lock);
      return;
    }
  }
  if (!supervising_) {
    supervising_ = startThreadLocked(&TaskPool::superviseLoop);
  } else if (supervisorIdle_) {
    // Once it is timing a stall, more work changes nothing it waits for: waking it for every
    // task of a burst would cost a context switch each.
    supervisor_.notify_one();
  }
}

void TaskPool::waitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::superviseLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Threads still starting count as idle: starting a thousand takes far longer than the
    // pause, and judging them stuck would start a second thread for the same task.
    const auto freeThreads = [this] { return idleThreads_ + startingThreads_; };
    if (queue_.size() <= freeThreads()) {
      supervisorIdle_ = true;
      const bool woke = supervisor_.wait_for(lock, kIdleRetire, [&] {
        // stopping_ is set by the destructor while this thread waits, which cppcheck
        // does not see.
        // cppcheck-suppress knownConditionTrueFalse
        return stopping_ || queue_.size() > freeThreads();
      });
      supervisorIdle_ = false;
      if (!woke) break;  // nothing to watch for a while: retire like an idle worker
      continue;
    }
    // A new thread is due only when the oldest queued task has waited the whole pause and no
    // worker has taken anything during it. Being woken by a submit proves nothing either way.
    const auto due = std::max(queue_.front().queuedAt, lastTaken_) + kStallBeforeNewThread;
    if (Clock::now() < due) {
      supervisor_.wait_until(lock, due);
      continue;
    }
    // Every busy worker is stuck. Double the busy workers (one more for one, as many again
    // for many), at most a thread per waiting task: a thousand blocked polls get their threads
    // within a few pauses, while a worker that was only descheduled for a moment in a burst of
    // short tasks gets one helper, not a thread for each task queued behind it.
    const size_t waiting = queue_.size() - freeThreads();
    bool refused = false;
    for (size_t n = std::min(waiting, std::max<size_t>(running_, 1)); n > 0 && !refused; --n) {
      refused = !startWorkerLocked();
    }
    // Give the new workers their turn before judging again; after a refusal, give the system
    // time to free a thread.
    lastTaken_ = Clock::now() + (refused ? Clock::duration(kRetryAfterRefusal) : Clock::duration());
  }
  supervising_ = false;
  --threads_;
  changed_.notify_all();
}

void TaskPool::runOldestLocked(std::unique_lock<std::mutex>& lock) {
  auto task = std::move(queue_.front().run);
  queue_.pop_front();
  lastTaken_ = Clock::now();
  ++running_;
  lock.unlock();
  task();
  task = nullptr;
  lock.lock();
  --running_;
  changed_.notify_all();
}

void TaskPool::workerLoop() {
  std::unique_lock lock(mu_);
  --startingThreads_;
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idleThreads_;
      bool woke = workAvailable_.wait_for(lock, kIdleRetire,
                                          [this] { return !queue_.empty() || stopping_; });
      --idleThreads_;
      if (!woke) break;
      continue;
    }
    runOldestLocked(lock);
  }
  --threads_;
  changed_.notify_all();
}

}  // namespace vdx
