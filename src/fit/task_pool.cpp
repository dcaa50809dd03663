#include "fit/task_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/option_limits.h"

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

// Takes tasks until none is left or memory runs out; false in that case. `finished` counts the
// tasks it ran to their end.
bool work(TaskQueue& queue, const SearchFunctionMaker& make, const Task& task, StopFlag& stop,
          Cancellation* poll, int& finished) {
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
    ++finished;
  }
  return true;
}

// Starts up to `wanted` workers and waits for them all, asking `cancellation` meanwhile; gives
// the number of workers that worked to the end without running out of memory. A thread that
// cannot be started (its stack, the system's limit on threads) leaves its share to the others.
int run_workers(TaskQueue& queue, int wanted, const SearchFunctionMaker& make, const Task& task,
                Cancellation* cancellation, StopFlag& stop) {
  std::vector<std::thread> pool;
  std::atomic<int> worked{0};
  try {
    pool.reserve(static_cast<std::size_t>(wanted));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (int t = 0; t < wanted; ++t) {
    queue.worker_started();
    try {
      pool.emplace_back([&queue, &make, &task, &stop, &worked] {
        int finished = 0;
        if (work(queue, make, task, stop, nullptr, finished)) ++worked;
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
  return worked.load();
}

constexpr int MOST_THREADS = static_cast<int>(whole_limits("threads").high);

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

namespace {

// What the C library's allocator reserves of the address space for the arena of each further
// thread on a 64-bit system (twice its largest mmap threshold), and needs twice over while it
// makes one, to align it.
constexpr std::size_t ARENA_RESERVE = 2 * 4 * 1024 * 1024 * sizeof(long);
// What the work itself may still take, beyond what the process holds when it asks.
constexpr std::size_t WORKING_RESERVE = std::size_t{32} << 20;

// The bytes of address space the process holds now; 0 when that cannot be read.
std::size_t address_space_in_use() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  const long page = sysconf(_SC_PAGESIZE);
  return read && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
}

std::size_t default_thread_stack() {
  pthread_attr_t attributes;
  std::size_t stack = std::size_t{8} << 20;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }
  return stack;
}

}  // namespace

int threads_within_address_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MOST_THREADS;
  const std::size_t in_use = address_space_in_use();
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t taken = in_use + WORKING_RESERVE + ARENA_RESERVE;
  if (in_use == 0) return MOST_THREADS;  // not known: a thread that fails leaves its share
  if (allowed <= taken) return 1;
  // a further thread takes its stack and its arena; the last one made needs an arena's room more
  const std::size_t further = (allowed - taken) / (default_thread_stack() + ARENA_RESERVE);
  return static_cast<int>(std::min<std::size_t>(further + 1, MOST_THREADS));
}

TasksRun run_tasks(int count, int threads, const SearchFunctionMaker& make, const Task& task,
                   Cancellation* cancellation, StopFlag& stop) {
  TasksRun run;
  if (count <= 0) return run;
  TaskQueue queue(count);
  const int wanted = std::clamp(threads, 1, count);
  // One thread is the starting thread itself: a thread of its own would cost a stack and, in
  // the allocator, an arena of its own, which a tight memory limit may not allow.
  if (wanted > 1) run.threads = run_workers(queue, wanted, make, task, cancellation, stop);
  // what no worker could start, take or finish, the starting thread runs itself
  bool memory = true;
  if (!stop.raised() && !queue.empty()) {
    int finished = 0;
    memory = work(queue, make, task, stop, cancellation, finished);
    if (finished > 0) run.threads = std::max(run.threads, 1);
  }
  if (stop.raised())
    run.end = TasksEnd::CANCELLED;
  else if (!memory)
    run.end = TasksEnd::NO_MEMORY;
  return run;
}

}  // namespace settle
