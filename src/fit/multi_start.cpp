#include "fit/multi_start.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <span>

namespace settle {

int agreeing(std::span<const double> values, double agreement) {
  double best = HUGE_VAL;
  for (const double value : values) best = std::min(best, value);
  int agreed = 0;
  for (const double value : values) agreed += value <= best + agreement ? 1 : 0;
  return agreed;
}

SearchProblem archived_problem(const SearchBox& box, SearchFunction& function,
                               PointArchive& archive, StopFlag& stop, Cancellation* poll) {
  SearchProblem problem;
  problem.dimension = box.dimension;
  problem.lower = box.lower.data();
  problem.upper = box.upper.data();
  problem.objective = [&function, &archive](const double* x) {
    const double value = function.value(x);
    archive.offer(x, value);
    return value;
  };
  problem.stop = &stop;
  problem.poll = poll;
  return problem;
}

namespace {

constexpr unsigned long START_SEED_STEP = 104729UL;
constexpr unsigned long POLISH_SEED_STEP = 7919UL;

// One search per task, from a start of its own, into an archive of its own.
struct SearchTasks {
  const SearchBox& box;
  const SearchRunner& search;
  std::vector<std::vector<double>> from;
  std::vector<unsigned long> seeds;
  std::span<const SearchPhase> phases;
  std::vector<PointArchive> archives;
  std::vector<SearchOutcome> outcomes;

  Task task(const PointArchive& model) {
    archives.assign(from.size(), PointArchive{});
    outcomes.assign(from.size(), SearchOutcome{});
    return [this, &model](int i, SearchFunction& function, StopFlag& flag, Cancellation* poll) {
      const auto k = static_cast<std::size_t>(i);
      archives[k] = model;
      SearchProblem problem = archived_problem(box, function, archives[k], flag, poll);
      outcomes[k] = search(problem, phases, from[k], seeds[k], nullptr);
      // the library's memory ran out on this thread: the pool runs the task again elsewhere
      if (outcomes[k].failed && outcomes[k].stop == "OUT_OF_MEMORY") throw std::bad_alloc();
    };
  }
};

// Merges the results of tasks first..end-1 in their order; false when a search could not run.
bool take_results(SearchTasks& tasks, std::size_t first, std::size_t end, PointArchive& archive,
                  MultiStartResult& result) {
  for (std::size_t k = first; k < end; ++k) {
    archive.merge(tasks.archives[k]);
    const SearchOutcome& outcome = tasks.outcomes[k];
    result.evaluations += outcome.evaluations;
    if (outcome.failed && !result.failed) {
      result.failed = true;
      result.failure = outcome.stop;
    }
  }
  return !result.failed;
}

// The starts in their batches: after each batch, in the order of the starts, whether the starts
// so far agree, or have failed, so that no further batch is wanted. The threads run later
// starts while a batch is still open; what they found is taken only when their batch is.
struct StartBatches {
  const MultiStartSettings& settings;
  SearchTasks& tasks;
  PointArchive& archive;
  MultiStartResult& result;
  std::FILE* progress;

  int batch_end(int first) const {
    const int size = first == 0 ? settings.least_starts : settings.batch;
    return std::min(first + size, settings.max_starts);
  }

  // Whether the starts up to `finished` close a batch after which no more are wanted.
  bool enough(int finished) {
    if (finished != batch_end(result.starts)) return false;
    const auto first = static_cast<std::size_t>(result.starts);
    if (!take_results(tasks, first, static_cast<std::size_t>(finished), archive, result)) {
      return true;
    }
    result.starts = finished;
    std::vector<double> values;
    for (int s = 0; s < finished; ++s) values.push_back(tasks.outcomes[s].value);
    const double best = *std::min_element(values.begin(), values.end());
    result.agreed = agreeing(values, settings.agreement);
    if (progress != nullptr) {
      std::fprintf(progress, "global: %d starts, best %f, reached by %d\n", result.starts,
                   reported_value(best), result.agreed);
    }
    return result.agreed >= 2 && result.starts >= settings.least_starts;
  }
};

}  // namespace

MultiStartResult multi_start(const SearchBox& box, const std::vector<double>& start,
                             const SearchFunctionMaker& make, const SearchRunner& search,
                             const MultiStartSettings& settings, PointArchive& archive,
                             std::FILE* progress) {
  MultiStartResult result;
  StopFlag stop;
  auto note_run = [&result](const TasksRun& run) {
    if (run.end != TasksEnd::DONE) result.end = run.end;
    return run.end == TasksEnd::DONE;
  };
  const PointArchive model = archive.emptied();
  SearchTasks starts{box, search, {}, {}, settings.phases, {}, {}};
  for (int s = 0; s < settings.max_starts; ++s) {
    starts.from.push_back(start);
    starts.seeds.push_back(settings.seed + START_SEED_STEP * static_cast<unsigned long>(s));
  }
  StartBatches batches{settings, starts, archive, result, progress};
  const EnoughSaid enough = [&batches](int finished) { return batches.enough(finished); };
  const TasksRun started = run_tasks_until(settings.max_starts, settings.threads, make,
                                           starts.task(model), enough, settings.cancellation, stop);
  // The line that reports them says how many threads the starts ran on: the polish of a few
  // points after them may take more threads than one or two starts could.
  result.threads = started.threads;
  if (!note_run(started)) return result;
  if (result.failed) return result;
  // the best start's end decides how the search stopped, unless a polish comes after it
  for (int s = 0; s < result.starts; ++s) {
    const SearchOutcome& end = starts.outcomes[static_cast<std::size_t>(s)];
    if (result.best.x.empty() || end.value < result.best.value) result.best = end;
  }
  if (!settings.polish.algorithm.empty()) {
    SearchTasks polish{box, search, {}, {}, std::span(&settings.polish, 1), {}, {}};
    for (const ArchivedPoint& point : archive.distinct(settings.polished, HUGE_VAL)) {
      polish.from.push_back(point.x);
      polish.seeds.push_back(settings.seed +
                             POLISH_SEED_STEP * static_cast<unsigned long>(polish.from.size()));
    }
    const int count = static_cast<int>(polish.from.size());
    if (!note_run(run_tasks(count, settings.threads, make, polish.task(model),
                            settings.cancellation, stop))) {
      return result;
    }
    if (!take_results(polish, 0, polish.from.size(), archive, result)) return result;
    bool first = true;
    for (const SearchOutcome& end : polish.outcomes) {
      if (first || end.value < result.best.value) result.best = end;
      first = false;
    }
    if (progress != nullptr) {
      std::fprintf(progress, "polish: %zu points, best %f\n", polish.outcomes.size(),
                   archive.best().value);
    }
  }
  result.converged = result.best.converged;
  result.stop = result.best.stop;
  return result;
}

}  // namespace settle
