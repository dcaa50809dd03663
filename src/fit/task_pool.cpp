#include "fit/task_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace settle {

namespace {

constexpr auto POLL_EVERY = std::chrono::milliseconds(50);

// The tasks not yet taken and the threads still working, shared by the threads of one run.
class TaskQueue {
 public:
  explicit TaskQueue(int count) {
    for (int i = count - 1; i >= 0; --i) waiting_.push_back(i);
  }
  // The next task, or -1 when none is left.
  int take() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return -1;
    const int index = waiting_.back();
    waiting_.pop_back();
    return index;
  }
  // A task that ran out of memory goes back, to be run by a thread that has some.
  void give_back(int index) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(index);
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return waiting_.empty();
  }
  void worker_started() {
    std::lock_guard lock(mutex_);
    ++working_;
  }
  void worker_ended() {
    {
      std::lock_guard lock(mutex_);
      --working_;
    }
    ended_.notify_all();
  }
  // Waits up to `period` for every worker to end; true when they have.
  bool wait_for_workers(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, period, [this] { return working_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<int> waiting_;  // the next task last
  int working_ = 0;
};

// Takes tasks until none is left or memory runs out; false in that case.
bool work(TaskQueue& queue, const SearchFunctionMaker& make, const Task& task, StopFlag& stop,
          Cancellation* poll) {
  std::unique_ptr<SearchFunction> function;
  try {
    function = make();
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int index = queue.take(); index >= 0; index = queue.take()) {
    try {
      task(index, *function, stop, poll);
    } catch (const std::bad_alloc&) {
      queue.give_back(index);
      return false;
    }
  }
  return true;
}

constexpr int MOST_THREADS = 1024;

}  // namespace

int available_threads() {
  if (const char* slurm = std::getenv("SLURM_CPUS_PER_TASK")) {
    char* end = nullptr;
    const long cpus = std::strtol(slurm, &end, 10);
    if (end != slurm && *end == '\0' && cpus > 0) {
      return static_cast<int>(std::min<long>(cpus, MOST_THREADS));
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return std::clamp(CPU_COUNT(&set), 1, MOST_THREADS);
  return 1;
}

TasksRun run_tasks(int count, int threads, const SearchFunctionMaker& make, const Task& task,
                   Cancellation* cancellation, StopFlag& stop) {
  TasksRun run;
  if (count <= 0) return run;
  TaskQueue queue(count);
  std::vector<std::thread> pool;
  const int wanted = std::max(1, std::min(threads, count));
  for (int t = 0; t < wanted; ++t) {
    queue.worker_started();
    try {
      pool.emplace_back([&queue, &make, &task, &stop] {
        work(queue, make, task, stop, nullptr);
        queue.worker_ended();
      });
    } catch (const std::system_error&) {
      queue.worker_ended();
      break;
    } catch (const std::bad_alloc&) {
      queue.worker_ended();
      break;
    }
  }
  while (!queue.wait_for_workers(POLL_EVERY)) {
    if (cancellation != nullptr && !stop.raised() && cancellation->poll()) stop.raise();
  }
  for (std::thread& thread : pool) thread.join();
  run.threads = static_cast<int>(pool.size());
  // what no worker could take or finish, the starting thread runs itself
  bool memory = true;
  if (!stop.raised() && !queue.empty()) {
    memory = work(queue, make, task, stop, cancellation);
    if (run.threads == 0) run.threads = 1;
  }
  if (stop.raised())
    run.end = TasksEnd::CANCELLED;
  else if (!memory)
    run.end = TasksEnd::NO_MEMORY;
  return run;
}

}  // namespace settle
