// An elastic pool of threads: reuses idle threads, starts a new one whenever all are busy, and
// lets threads that stay idle for a while retire. A task that blocks (a long poll) therefore
// never delays another, while a burst of short tasks runs on one or two threads.
#pragma once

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
  void workerLoop();

  std::mutex mu_;  // guards every field below
  std::condition_variable workAvailable_;
  std::condition_variable changed_;  // a task finished or a thread ended
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idleThreads_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace vdx
