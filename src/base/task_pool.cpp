// The elastic task pool.
#include "base/task_pool.h"

#include <thread>

namespace vdx {
namespace {
// How long a thread waits for new work before it ends.
constexpr auto kIdleRetire = std::chrono::seconds(5);
// How long queued work may wait while no busy worker takes anything before one more starts.
constexpr auto kStallBeforeNewThread = std::chrono::microseconds(200);
}  // namespace

TaskPool::~TaskPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  workAvailable_.notify_all();
  supervisor_.notify_all();
  changed_.wait(lock, [this] { return threads_ == 0; });
}

void TaskPool::startWorkerLocked() {
  ++threads_;
  std::thread([this] { workerLoop(); }).detach();
}

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  if (idleThreads_ >= queue_.size()) {
    workAvailable_.notify_one();
    return;
  }
  if (threads_ == (supervising_ ? 1u : 0u)) {
    startWorkerLocked();
    return;
  }
  if (!supervising_) {
    supervising_ = true;
    ++threads_;
    std::thread([this] { superviseLoop(); }).detach();
  }
  supervisor_.notify_one();
}

void TaskPool::waitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::superviseLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (queue_.size() <= idleThreads_) {
      if (!supervisor_.wait_for(lock, kIdleRetire, [this] {
            return stopping_ || queue_.size() > idleThreads_;
          })) {
        break;  // nothing to watch for a while: retire like an idle worker
      }
      continue;
    }
    supervisor_.wait_for(lock, kStallBeforeNewThread);
    if (stopping_) break;
    if (queue_.size() > idleThreads_ && Clock::now() - lastTaken_ >= kStallBeforeNewThread) {
      // Every busy worker is stuck: give each waiting task a thread of its own, so work queued
      // behind a thousand blocked polls is not started one thread per pause.
      for (size_t n = queue_.size() - idleThreads_; n > 0; --n) startWorkerLocked();
      lastTaken_ = Clock::now();  // give the new workers their turn before judging again
    }
  }
  supervising_ = false;
  --threads_;
  changed_.notify_all();
}

void TaskPool::workerLoop() {
  std::unique_lock lock(mu_);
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
    auto task = std::move(queue_.front());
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
  --threads_;
  changed_.notify_all();
}

}  // namespace vdx
