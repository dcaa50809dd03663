#include "fit/task_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/option_limits.h"

namespace settle {

namespace {

constexpr auto POLL_EVERY = std::chrono::milliseconds(50);

// The tasks ready to be taken, those waiting for others, the tasks ended and the threads still
// working, shared by the threads of one run.
class TaskQueue {
 public:
  TaskQueue(int count, const TaskOrder& order)
      : rank_(order.rank),
        rank_when_ready_(order.rank_when_ready),
        ended_(static_cast<std::size_t>(count), 0) {
    if (rank_.empty()) {
      for (int k = 0; k < count; ++k) rank_.push_back(k);
    }
    waiting_for_.assign(static_cast<std::size_t>(count), 0);
    next_.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < static_cast<int>(order.waits_for.size()); ++k) {
      for (const int before : order.waits_for[static_cast<std::size_t>(k)]) {
        next_[static_cast<std::size_t>(before)].push_back(k);
        ++waiting_for_[static_cast<std::size_t>(k)];
      }
    }
    for (int k = 0; k < count; ++k) {
      if (waiting_for_[static_cast<std::size_t>(k)] == 0) make_ready(k);
    }
  }
  // The next task, or -1 when none is left; waits while the tasks left wait for running ones.
  int take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || dropped_ || running_ == 0; });
    if (ready_.empty()) return -1;
    std::pop_heap(ready_.begin(), ready_.end(), std::greater<>());
    const int index = ready_.back().second;
    ready_.pop_back();
    ++running_;
    return index;
  }
  // A task that ran out of memory goes back, to be run by a thread that has some; not once the
  // tasks left have been dropped.
  void give_back(int index) {
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (!dropped_) make_ready(index);
      ++changes_;
    }
    changed_.notify_all();
  }
  // The tasks not yet taken are not wanted any more.
  void drop() {
    {
      std::lock_guard lock(mutex_);
      ready_.clear();
      dropped_ = true;
    }
    changed_.notify_all();
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return ready_.empty();
  }
  // The task has ended: those that waited for it alone are ready.
  void ended(int index) {
    {
      std::lock_guard lock(mutex_);
      --running_;
      ended_[static_cast<std::size_t>(index)] = 1;
      ++changes_;
      for (const int after : next_[static_cast<std::size_t>(index)]) {
        if (--waiting_for_[static_cast<std::size_t>(after)] == 0 && !dropped_) make_ready(after);
      }
    }
    changed_.notify_all();
  }
  // How many of the first tasks have all ended, counting on from `known` of them.
  int ended_prefix(int known) {
    std::lock_guard lock(mutex_);
    while (known < static_cast<int>(ended_.size()) && ended_[static_cast<std::size_t>(known)]) {
      ++known;
    }
    return known;
  }
  void add_cpu(std::chrono::nanoseconds spent) {
    std::lock_guard lock(mutex_);
    cpu_ += spent;
  }
  std::chrono::nanoseconds cpu() {
    std::lock_guard lock(mutex_);
    return cpu_;
  }
  void worker_started() {
    std::lock_guard lock(mutex_);
    ++working_;
  }
  void worker_ended() {
    {
      std::lock_guard lock(mutex_);
      --working_;
      ++changes_;
    }
    changed_.notify_all();
  }
  // Waits up to `period` for a task or a worker to end; true when every worker has ended.
  bool wait_for_workers(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    const long seen = changes_;
    changed_.wait_for(lock, period, [this, seen] { return working_ == 0 || changes_ != seen; });
    return working_ == 0;
  }

 private:
  void make_ready(int index) {
    const int rank =
        rank_when_ready_ ? rank_when_ready_(index) : rank_[static_cast<std::size_t>(index)];
    ready_.emplace_back(rank, index);
    std::push_heap(ready_.begin(), ready_.end(), std::greater<>());
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> rank_;  // by task: lower goes first
  std::function<int(int)> rank_when_ready_;
  std::vector<std::pair<int, int>> ready_;  // (rank, task), a heap with the lowest on top
  std::vector<int> waiting_for_;            // by task: the tasks it waits for not yet ended
  std::vector<std::vector<int>> next_;      // by task: the tasks that wait for it
  std::vector<char> ended_;                 // by task
  std::chrono::nanoseconds cpu_{0};         // of the threads while they worked
  long changes_ = 0;                        // tasks and workers ended so far
  int running_ = 0;                         // tasks taken and not yet ended or given back
  int working_ = 0;
  bool dropped_ = false;
};

// What the starting thread keeps of a run: the flag that the tasks read (raised when the host
// cancels, or when `enough` says the tasks left are not wanted), and how many of the first tasks
// have ended.
struct RunState {
  TaskQueue& queue;
  const EnoughSaid* enough;
  StopFlag halt;
  int prefix = 0;
  bool enough_said = false;

  // Asks `enough` once for each further task of the ended prefix, until it says so.
  void advance() {
    if (enough == nullptr || enough_said || halt.raised()) return;
    const int ended = queue.ended_prefix(prefix);
    while (prefix < ended) {
      ++prefix;
      if ((*enough)(prefix)) {
        enough_said = true;
        queue.drop();
        halt.raise();
        return;
      }
    }
  }
};

// Takes tasks until none is left or memory runs out; false in that case. `finished` counts the
// tasks it ran to their end. On the starting thread (with `state`), asks after each task whether
// the rest are still wanted.
bool take_tasks(TaskQueue& queue, const SearchFunctionMaker& make, const Task& task, StopFlag& stop,
                Cancellation* poll, int& finished, RunState* state) {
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
    queue.ended(index);
    if (state != nullptr) {
      if (stop.raised()) break;
      state->advance();
    }
  }
  return true;
}

// The processor time of the calling thread; 0 where the system cannot tell.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::chrono::nanoseconds{0};
  return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
}

// take_tasks, with the processor time it took added to the queue's.
bool work(TaskQueue& queue, const SearchFunctionMaker& make, const Task& task, StopFlag& stop,
          Cancellation* poll, int& finished, RunState* state) {
  const std::chrono::nanoseconds began = thread_cpu_time();
  const bool worked = take_tasks(queue, make, task, stop, poll, finished, state);
  queue.add_cpu(thread_cpu_time() - began);
  return worked;
}

// Starts up to `wanted` workers and waits for them all, asking `cancellation` meanwhile; gives
// the number of workers that worked to the end without running out of memory. A thread that
// cannot be started (its stack, the system's limit on threads) leaves its share to the others.
int run_workers(RunState& state, int wanted, const SearchFunctionMaker& make, const Task& task,
                Cancellation* cancellation) {
  TaskQueue& queue = state.queue;
  StopFlag& halt = state.halt;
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
      pool.emplace_back([&queue, &make, &task, &halt, &worked] {
        int finished = 0;
        if (work(queue, make, task, halt, nullptr, finished, nullptr)) ++worked;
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
  for (bool all_ended = false; !all_ended;) {
    all_ended = queue.wait_for_workers(POLL_EVERY);
    if (cancellation != nullptr && !halt.raised() && cancellation->poll()) halt.raise();
    state.advance();
  }
  for (std::thread& thread : pool) thread.join();
  return worked.load();
}

TasksRun run_pool(int count, int threads, const SearchFunctionMaker& make, const Task& task,
                  const TaskOrder& order, const EnoughSaid* enough, Cancellation* cancellation,
                  StopFlag& stop) {
  TasksRun run;
  if (count <= 0) return run;
  TaskQueue queue(count, order);
  RunState state{queue, enough, {}, 0, false};
  if (stop.raised()) state.halt.raise();
  const int wanted = std::clamp(threads, 1, count);
  // One thread is the starting thread itself: a thread of its own would cost a stack and, in
  // the allocator, an arena of its own, which a tight memory limit may not allow.
  if (wanted > 1) run.threads = run_workers(state, wanted, make, task, cancellation);
  // what no worker could start, take or finish, the starting thread runs itself
  bool memory = true;
  if (!state.halt.raised() && !queue.empty()) {
    int finished = 0;
    memory = work(queue, make, task, state.halt, cancellation, finished, &state);
    if (finished > 0) run.threads = std::max(run.threads, 1);
  }
  state.advance();
  run.cpu_seconds = std::chrono::duration<double>(queue.cpu()).count();
  run.finished = state.enough_said ? state.prefix : queue.ended_prefix(0);
  if (state.enough_said) return run;
  if (state.halt.raised()) {
    stop.raise();
    run.end = TasksEnd::CANCELLED;
  } else if (!memory) {
    run.end = TasksEnd::NO_MEMORY;
  }
  return run;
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
  return run_pool(count, threads, make, task, {}, nullptr, cancellation, stop);
}

TasksRun run_ordered_tasks(int count, int threads, const SearchFunctionMaker& make,
                           const Task& task, const TaskOrder& order, Cancellation* cancellation,
                           StopFlag& stop) {
  return run_pool(count, threads, make, task, order, nullptr, cancellation, stop);
}

TasksRun run_tasks_until(int count, int threads, const SearchFunctionMaker& make, const Task& task,
                         const EnoughSaid& enough, Cancellation* cancellation, StopFlag& stop) {
  return run_pool(count, threads, make, task, {}, &enough, cancellation, stop);
}

}  // namespace settle
