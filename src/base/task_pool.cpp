// The elastic task pool.
#include "base/task_pool.h"

#include <chrono>
#include <thread>

namespace vdx {
namespace {
// How long a thread waits for new work before it ends.
constexpr auto kIdleRetire = std::chrono::seconds(5);
}  // namespace

TaskPool::~TaskPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  workAvailable_.notify_all();
  changed_.wait(lock, [this] { return threads_ == 0; });
}

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  if (idleThreads_ >= queue_.size()) {
    workAvailable_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { workerLoop(); }).detach();
}

void TaskPool::waitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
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
