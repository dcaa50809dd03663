#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "fit/search_function.h"

namespace settle {

/// The threads a computation may use when its caller does not say: what SLURM gave the task
/// (SLURM_CPUS_PER_TASK), else the cores this process may run on (a SLURM node without a task
/// plugin does not restrict them); at most 1024.
int available_threads();

/// The most threads that the process's limit on its address space (ulimit -v) leaves room for,
/// given what it holds now: each thread beyond the starting one takes a stack and an arena of the
/// allocator, and a thread that runs short of memory may be ended by the optimisation library.
/// 1024 without a limit, and at least 1.
int threads_within_address_limit();

/// How a set of tasks ended.
enum class TasksEnd { DONE, CANCELLED, NO_MEMORY };

/// What running a set of tasks took.
struct TasksRun {
  TasksEnd end = TasksEnd::DONE;
  int threads = 0;   // the threads that ran tasks
  int finished = 0;  // tasks 0..finished-1 all ran to their end
  // the processor time of the threads while they took and ran tasks, summed: over the threads
  // times the run's wall time, how busy they were
  double cpu_seconds = 0;
};

/// One task of a set: task `index`, evaluating through its thread's own function; `stop` is the
/// flag its searches must read, `poll` the host's poll when it runs on the starting thread (else
/// null).
using Task =
    std::function<void(int index, SearchFunction& function, StopFlag& stop, Cancellation* poll)>;

/// Runs tasks 0..count-1, each exactly once, on up to `threads` threads, each thread with a
/// function of its own from `make`. The starting thread asks `cancellation` (when not null) at
/// least every 50 ms while it waits, and raises `stop` when it says so. A thread that cannot be
/// started leaves its share to the others; a task that runs out of memory is run again later, on
/// the starting thread when no other thread is left. Tasks must not depend on each other's
/// order: which thread runs which task is not fixed.
TasksRun run_tasks(int count, int threads, const SearchFunctionMaker& make, const Task& task,
                   Cancellation* cancellation, StopFlag& stop);

/// Which of a set of tasks go first and which wait for others.
struct TaskOrder {
  std::vector<int> rank;                    // by task: of the ready ones, the lowest goes first;
                                            // empty: by index
  std::vector<std::vector<int>> waits_for;  // by task: those that must end before it begins
  // When set, a task's rank, asked as it becomes ready, in place of `rank`: it may read what the
  // tasks it waited for left, such as how long they took, so that the longest work goes first
  // although only earlier stages can tell which it is. Asked under the pool's lock.
  std::function<int(int task)> rank_when_ready;
};

/// The same, in `order`: a task that waits for others is taken once they have all ended (what
/// they left is then there for it to read), so that a computation in stages need not wait for a
/// whole stage to end; and the longest can go first, so that none is left running alone at the
/// end. The order must have no cycle.
TasksRun run_ordered_tasks(int count, int threads, const SearchFunctionMaker& make,
                           const Task& task, const TaskOrder& order, Cancellation* cancellation,
                           StopFlag& stop);

/// Says, once tasks 0..finished-1 have all ended, whether the tasks after them are still wanted
/// (false) or not (true).
using EnoughSaid = std::function<bool(int finished)>;

/// The same, with the tasks handed out by index, so that threads with nothing else to do run
/// later tasks before anyone knows they are wanted. `enough` is asked on the starting thread with
/// 1, 2, ... as the first tasks end; once it answers true the tasks not yet taken are dropped and
/// those running are stopped by their flag, the run ends DONE with `finished` at that count, and
/// the caller must ignore whatever the tasks from there on did. A task that runs out of memory
/// is run again as run_tasks does.
TasksRun run_tasks_until(int count, int threads, const SearchFunctionMaker& make, const Task& task,
                         const EnoughSaid& enough, Cancellation* cancellation, StopFlag& stop);

}  // namespace settle
