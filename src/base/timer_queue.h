// One thread that runs callbacks at their deadlines, so that many pending timers (the
// 15-second extension watch of every launch) cost one thread in all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vdx {

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;
  TimerQueue() = default;
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;
  // Drops timers that have not fired and joins the thread.
  ~TimerQueue();

  // Runs `fn` on the timer thread once `delay` has passed. Callbacks must be short: they run
  // one after another.
  void schedule(Clock::duration delay, std::function<void()> fn);
  // Drops pending timers and ends the thread; later schedule() calls are ignored.
  void stop();

 private:
  void run();

  std::mutex mu_;  // guards timers_, stopping_ and the start of thread_
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vdx
