#include "fit/task_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace settle {
namespace {

class Constant : public SearchFunction {
 public:
  double value(const double*) override { return 0; }
};

SearchFunctionMaker constant_maker() {
  return [] { return std::make_unique<Constant>(); };
}

// Which thread ended each task, and how often each was run to its end.
struct Ledger {
  explicit Ledger(int count) : ends(static_cast<std::size_t>(count)) {}
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<std::atomic<int>> ends;
  void ended(int index) {
    ++ends[static_cast<std::size_t>(index)];
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  }
};

// A thread short of memory gives its share to the others, down to the starting thread alone;
// the count of threads is of those that worked without running short, not of those asked for.
TEST(TaskPool, MemoryShortThreadsFallBackToTheStartingThread) {
  const std::thread::id starting = std::this_thread::get_id();
  struct Case {
    const char* name;
    int threads;
    bool workers_make_nothing;  // no worker can have its function
    bool workers_run_nothing;   // every task runs out of memory on a worker
    int ran;                    // the threads the run reports
  };
  const Case cases[] = {
      {"one thread", 1, false, false, 1},
      {"workers without functions", 6, true, false, 1},
      {"workers whose tasks run short", 6, false, true, 1},
      {"every thread works", 6, false, false, 6},
  };
  for (const Case& c : cases) {
    constexpr int TASKS = 30;
    Ledger ledger(TASKS);
    SearchFunctionMaker make = [&c, starting]() -> std::unique_ptr<SearchFunction> {
      if (c.workers_make_nothing && std::this_thread::get_id() != starting) throw std::bad_alloc();
      return std::make_unique<Constant>();
    };
    Task task = [&](int index, SearchFunction&, StopFlag&, Cancellation* poll) {
      const bool on_starting = std::this_thread::get_id() == starting;
      if (c.workers_run_nothing && !on_starting) throw std::bad_alloc();
      // the starting thread's tasks get the host's poll, a worker's never
      EXPECT_EQ(poll != nullptr, on_starting) << c.name;
      ledger.ended(index);
    };
    StopFlag stop;
    struct Never : Cancellation {
      bool poll() override { return false; }
    } host;
    const TasksRun run = run_tasks(TASKS, c.threads, make, task, &host, stop);
    EXPECT_EQ(run.end, TasksEnd::DONE) << c.name;
    for (int i = 0; i < TASKS; ++i) EXPECT_EQ(ledger.ends[i], 1) << c.name << " task " << i;
    EXPECT_EQ(run.threads, c.ran) << c.name;
    if (c.threads == 1 || c.workers_make_nothing || c.workers_run_nothing) {
      EXPECT_EQ(ledger.threads, std::set<std::thread::id>{starting}) << c.name;
    } else {
      EXPECT_EQ(ledger.threads.count(starting), 0u) << c.name;  // it only waits
    }
  }
}

// Only when the starting thread too cannot run a task do the tasks end short of memory.
TEST(TaskPool, WithoutMemoryOnAnyThreadTheTasksEndShort) {
  for (const int threads : {1, 4}) {
    Task task = [](int, SearchFunction&, StopFlag&, Cancellation*) { throw std::bad_alloc(); };
    StopFlag stop;
    const TasksRun run = run_tasks(10, threads, constant_maker(), task, nullptr, stop);
    EXPECT_EQ(run.end, TasksEnd::NO_MEMORY) << threads;
    EXPECT_EQ(run.threads, 0) << threads;
  }
}

// Tasks run ahead of what is known to be wanted: once `enough` says so, the first tasks have
// each run once to their end, in any fall-back to fewer threads, and none is run again.
TEST(TaskPool, TasksBeyondEnoughAreDroppedAndTheFirstRunOnce) {
  struct Case {
    const char* name;
    int threads;
    int short_tasks;  // of the tasks, the first this many run out of memory on a worker, once
    int enough_at;    // 0: never
  };
  const Case cases[] = {
      {"one thread", 1, 0, 17},           {"threads", 6, 0, 17},
      {"threads, never enough", 6, 0, 0}, {"threads short of memory", 6, 12, 17},
      {"enough at the first", 6, 0, 1},
  };
  const std::thread::id starting = std::this_thread::get_id();
  for (const Case& c : cases) {
    constexpr int TASKS = 40;
    Ledger ledger(TASKS);
    std::vector<std::atomic<int>> shorts(TASKS);
    std::vector<int> asked;
    Task task = [&](int index, SearchFunction&, StopFlag&, Cancellation*) {
      if (index < c.short_tasks && std::this_thread::get_id() != starting &&
          shorts[static_cast<std::size_t>(index)]++ == 0) {
        throw std::bad_alloc();
      }
      ledger.ended(index);
    };
    const EnoughSaid enough = [&](int finished) {
      EXPECT_EQ(std::this_thread::get_id(), starting) << c.name;
      for (int i = 0; i < finished; ++i) EXPECT_EQ(ledger.ends[i], 1) << c.name << " " << i;
      asked.push_back(finished);
      return finished == c.enough_at;
    };
    StopFlag stop;
    const TasksRun run =
        run_tasks_until(TASKS, c.threads, constant_maker(), task, enough, nullptr, stop);
    EXPECT_EQ(run.end, TasksEnd::DONE) << c.name;
    const int wanted = c.enough_at > 0 ? c.enough_at : TASKS;
    EXPECT_EQ(run.finished, wanted) << c.name;
    std::vector<int> each(static_cast<std::size_t>(wanted));
    for (int i = 0; i < wanted; ++i) each[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(asked, each) << c.name;  // every count once, in order, and none after enough
    for (int i = 0; i < TASKS; ++i) EXPECT_LE(ledger.ends[i], 1) << c.name << " task " << i;
    if (c.threads == 1) {
      for (int i = wanted; i < TASKS; ++i) EXPECT_EQ(ledger.ends[i], 0) << c.name << " " << i;
    }
  }
}

// Tasks in stages: none begins before every task it waits for has ended, each runs once, also
// when threads run short of memory; on one thread the lowest ranked of the ready ones goes
// first. The order is a random one without cycles (a task waits only for lower ones).
TEST(TaskPool, OrderedTasksWaitForTheirStagesAndGoByRank) {
  constexpr int TASKS = 80;
  std::mt19937 random(5);
  TaskOrder order;
  order.waits_for.resize(TASKS);
  for (int k = 0; k < TASKS; ++k) {
    order.rank.push_back(static_cast<int>(random() % 1000));
    for (int before = 0; before < k; ++before) {
      if (random() % 12 == 0) order.waits_for[static_cast<std::size_t>(k)].push_back(before);
    }
  }
  // on one thread: of the tasks whose waits are over, the lowest rank (then index) first
  std::vector<int> expected;
  std::vector<char> done(TASKS, 0);
  while (static_cast<int>(expected.size()) < TASKS) {
    int next = -1;
    for (int k = 0; k < TASKS; ++k) {
      if (done[k]) continue;
      bool ready = true;
      for (const int before : order.waits_for[static_cast<std::size_t>(k)]) ready &= done[before];
      if (ready && (next < 0 || order.rank[k] < order.rank[next])) next = k;
    }
    done[next] = 1;
    expected.push_back(next);
  }
  const std::thread::id starting = std::this_thread::get_id();
  for (const int threads : {1, 6}) {
    for (const bool short_of_memory : {false, true}) {
      Ledger ledger(TASKS);
      std::vector<std::atomic<int>> shorts(TASKS);
      std::mutex mutex;
      std::vector<int> ran;
      Task task = [&](int index, SearchFunction&, StopFlag&, Cancellation*) {
        for (const int before : order.waits_for[static_cast<std::size_t>(index)]) {
          EXPECT_EQ(ledger.ends[before], 1) << index << " began before " << before << " ended";
        }
        if (short_of_memory && index % 7 == 0 && std::this_thread::get_id() != starting &&
            shorts[static_cast<std::size_t>(index)]++ == 0) {
          throw std::bad_alloc();
        }
        {
          std::lock_guard lock(mutex);
          ran.push_back(index);
        }
        ledger.ended(index);
      };
      StopFlag stop;
      const TasksRun run =
          run_ordered_tasks(TASKS, threads, constant_maker(), task, order, nullptr, stop);
      EXPECT_EQ(run.end, TasksEnd::DONE) << threads;
      for (int i = 0; i < TASKS; ++i) EXPECT_EQ(ledger.ends[i], 1) << threads << " task " << i;
      if (threads == 1) {
        EXPECT_EQ(ran, expected);
      }
    }
  }
}

// A rank asked as a task becomes ready may read what the tasks it waited for wrote: the second
// stage goes costliest first by what the first stage measured, on one thread exactly and, on
// six, with every write seen before it is read (ThreadSanitizer checks the reads).
TEST(TaskPool, ARankAskedWhenReadyReadsWhatEarlierTasksLeft) {
  constexpr int STAGE = 10;
  for (const int threads : {1, 6}) {
    std::vector<int> cost(STAGE, -1);
    TaskOrder order;
    order.waits_for.resize(2 * STAGE);
    for (int k = STAGE; k < 2 * STAGE; ++k) {
      for (int before = 0; before < STAGE; ++before) {
        order.waits_for[static_cast<std::size_t>(k)].push_back(before);
      }
    }
    order.rank_when_ready = [&cost](int k) {
      if (k < STAGE) return k;
      EXPECT_GE(cost[static_cast<std::size_t>(k - STAGE)], 0) << "read before it was written";
      return STAGE - cost[static_cast<std::size_t>(k - STAGE)];
    };
    std::mutex mutex;
    std::vector<int> ran;
    Task task = [&](int index, SearchFunction&, StopFlag&, Cancellation*) {
      if (index < STAGE) cost[static_cast<std::size_t>(index)] = (index * 7) % STAGE;
      std::lock_guard lock(mutex);
      ran.push_back(index);
    };
    StopFlag stop;
    const TasksRun run =
        run_ordered_tasks(2 * STAGE, threads, constant_maker(), task, order, nullptr, stop);
    EXPECT_EQ(run.end, TasksEnd::DONE);
    ASSERT_EQ(ran.size(), 2u * STAGE);
    if (threads > 1) continue;
    // costs 0, 7, 4, 1, 8, 5, 2, 9, 6, 3: the costliest, task 7 of the first stage, goes first
    const std::vector<int> second(ran.begin() + STAGE, ran.end());
    EXPECT_EQ(second, (std::vector<int>{17, 14, 11, 18, 15, 12, 19, 16, 13, 10}));
  }
}

// The processor time of a thread, as the test measures it itself.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A run's processor time is that of every thread that ran tasks, the starting one among them:
// at least what the tasks spent, and at most the threads' whole wall time.
TEST(TaskPool, TheProcessorTimeOfARunSumsEveryThreadsOwn) {
  constexpr int TASKS = 12;
  constexpr double SPIN = 0.02;  // processor seconds each task spends
  for (const int threads : {1, 4}) {
    Task task = [&](int, SearchFunction&, StopFlag&, Cancellation*) {
      const double began = thread_seconds();
      volatile double sink = 0;
      while (thread_seconds() - began < SPIN) sink = sink + 1;
    };
    StopFlag stop;
    const auto began = std::chrono::steady_clock::now();
    const TasksRun run = run_tasks(TASKS, threads, constant_maker(), task, nullptr, stop);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(run.end, TasksEnd::DONE);
    EXPECT_GE(run.cpu_seconds, TASKS * SPIN) << threads << " threads";
    EXPECT_LE(run.cpu_seconds, run.threads * wall + 0.01) << threads << " threads";
  }
}

// Under a limit on the address space, the threads asked for are cut to those whose stacks and
// allocator arenas fit; without one, nothing is cut. The limit is set in a child process.
TEST(TaskPool, AnAddressSpaceLimitCutsTheThreads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(threads_within_address_limit(), 1024);
  }
  struct Case {
    rlim_t megabytes;
    int most;  // threads at most
  };
  for (const Case c : {Case{64, 1}, Case{400, 5}}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit tight{c.megabytes << 20, c.megabytes << 20};
      if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(100);
      const int threads = threads_within_address_limit();
      _exit(threads >= 1 && threads <= c.most ? 0 : 100 + threads);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.megabytes << " MiB";
  }
}

}  // namespace
}  // namespace settle
