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

  TasksRun run(const SearchFunctionMaker& make, const PointArchive& model, int threads,
               Cancellation* cancellation, StopFlag& stop) {
    const int count = static_cast<int>(from.size());
    archives.assign(from.size(), model);
    outcomes.assign(from.size(), SearchOutcome{});
    Task task = [this](int i, SearchFunction& function, StopFlag& flag, Cancellation* poll) {
      const auto k = static_cast<std::size_t>(i);
      SearchProblem problem = archived_problem(box, function, archives[k], flag, poll);
      outcomes[k] = search(problem, phases, from[k], seeds[k], nullptr);
      // the library's memory ran out on this thread: the pool runs the task again elsewhere
      if (outcomes[k].failed && outcomes[k].stop == "OUT_OF_MEMORY") throw std::bad_alloc();
    };
    return run_tasks(count, threads, make, task, cancellation, stop);
  }
};

// Merges the tasks' archives and results in their order; false when a search could not run.
bool take_results(SearchTasks& tasks, PointArchive& archive, MultiStartResult& result) {
  for (std::size_t k = 0; k < tasks.outcomes.size(); ++k) {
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

}  // namespace

MultiStartResult multi_start(const SearchBox& box, const std::vector<double>& start,
                             const SearchFunctionMaker& make, const SearchRunner& search,
                             const MultiStartSettings& settings, PointArchive& archive,
                             std::FILE* progress) {
  MultiStartResult result;
  StopFlag stop;
  std::vector<SearchOutcome> ends;
  auto note_run = [&result](const TasksRun& run) {
    result.threads = std::max(result.threads, run.threads);
    if (run.end != TasksEnd::DONE) result.end = run.end;
    return run.end == TasksEnd::DONE;
  };
  while (result.starts < settings.max_starts) {
    const int first = result.starts;
    const int size = first == 0 ? settings.least_starts : settings.batch;
    const int count = std::min(size, settings.max_starts - first);
    SearchTasks tasks{box, search, {}, {}, settings.phases, {}, {}};
    for (int s = first; s < first + count; ++s) {
      tasks.from.push_back(start);
      tasks.seeds.push_back(settings.seed + START_SEED_STEP * static_cast<unsigned long>(s));
    }
    if (!note_run(
            tasks.run(make, archive.emptied(), settings.threads, settings.cancellation, stop))) {
      return result;
    }
    if (!take_results(tasks, archive, result)) return result;
    ends.insert(ends.end(), tasks.outcomes.begin(), tasks.outcomes.end());
    result.starts += count;
    std::vector<double> values;
    for (const SearchOutcome& end : ends) values.push_back(end.value);
    const double best = *std::min_element(values.begin(), values.end());
    result.agreed = agreeing(values, settings.agreement);
    if (progress != nullptr) {
      std::fprintf(progress, "global: %d starts, best %f, reached by %d\n", result.starts, best,
                   result.agreed);
    }
    if (result.agreed >= 2 && result.starts >= settings.least_starts) break;
  }
  // the best start's end decides how the search stopped, unless a polish comes after it
  for (const SearchOutcome& end : ends) {
    if (result.best.x.empty() || end.value < result.best.value) result.best = end;
  }
  if (!settings.polish.algorithm.empty()) {
    SearchTasks polish{box, search, {}, {}, std::span(&settings.polish, 1), {}, {}};
    for (const ArchivedPoint& point : archive.distinct(settings.polished, HUGE_VAL)) {
      polish.from.push_back(point.x);
      polish.seeds.push_back(settings.seed +
                             POLISH_SEED_STEP * static_cast<unsigned long>(polish.from.size()));
    }
    if (!note_run(
            polish.run(make, archive.emptied(), settings.threads, settings.cancellation, stop))) {
      return result;
    }
    if (!take_results(polish, archive, result)) return result;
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
