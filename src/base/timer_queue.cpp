// The timer thread.
#include "base/timer_queue.h"

#include "base/thread_start.h"

namespace vdx {

TimerQueue::~TimerQueue() { stop(); }

void TimerQueue::schedule(Clock::duration delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  timers_.emplace(Clock::now() + delay, std::move(fn));
  if (!thread_.joinable()) {
    // When the system refuses a thread for now, the timer stays queued and the next
    // schedule() tries again to start the thread that runs it.
    if (Result<std::thread> started = startThread([this] { run(); })) thread_ = std::move(*started);
  }
  changed_.notify_one();
}

void TimerQueue::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    timers_.clear();
    changed_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TimerQueue::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (timers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    if (Clock::now() < first->first) {
      // A copy: stop() may free the timer while this thread waits without the lock.
      const Clock::time_point deadline = first->first;
      changed_.wait_until(lock, deadline);
      continue;
    }
    auto fn = std::move(first->second);
    timers_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace vdx
