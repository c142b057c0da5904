// An elastic pool of threads: reuses idle threads, and starts more when queued work finds every
// thread busy and none of them has taken a task for a short while (they are blocked, for example
// in long polls), doubling the busy ones at each such pause. Threads that stay idle for a while
// retire. A task that blocks therefore never holds up another for long, while a burst of short
// tasks runs on one or two threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vdx {

class TaskPool {
 public:
  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Waits for every submitted task to finish and every thread to end.
  ~TaskPool();

  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void waitIdle();

 private:
  using Clock = std::chrono::steady_clock;
  void workerLoop();
  void superviseLoop();
  // Start a detached thread running `loop`; false when the system refuses a new thread.
  bool startThreadLocked(void (TaskPool::*loop)());
  bool startWorkerLocked();
  // Takes the oldest queued task and runs it without the lock; `lock` holds mu_ before and
  // after.
  void runOldestLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;  // guards every field below
  std::condition_variable workAvailable_;
  std::condition_variable changed_;     // a task finished or a thread ended
  std::condition_variable supervisor_;  // work was queued while every worker was busy
  struct queuedTask {
    Clock::time_point queuedAt;
    std::function<void()> run;
  };
  std::deque<queuedTask> queue_;
  size_t threads_ = 0;  // workers and the supervisor
  size_t idleThreads_ = 0;
  size_t startingThreads_ = 0;  // started, not yet looking for work: as good as idle
  size_t running_ = 0;
  bool supervising_ = false;
  bool supervisorIdle_ = false;  // waiting for unserved work, not timing a stall
  bool stopping_ = false;
  Clock::time_point lastTaken_{};  // when a worker last took a task from the queue
};

}  // namespace vdx
