#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "fit/optimizer.h"
#include "fit/point_archive.h"
#include "fit/search_function.h"
#include "fit/task_pool.h"

namespace settle {

/// Two starts whose values lie within this of each other have reached the same value.
constexpr double STARTS_AGREEMENT = 0.05;

/// How many of `values` lie within `agreement` of the lowest of them.
int agreeing(std::span<const double> values, double agreement);

/// A box of free coordinates to search in.
struct SearchBox {
  int dimension = 0;
  std::vector<double> lower;
  std::vector<double> upper;
};

/// How independent starts are run and how many.
struct MultiStartSettings {
  std::vector<SearchPhase> phases;  // of each start
  SearchPhase polish;               // of the best distinct points at the end; no algorithm: none
  int least_starts = 1;             // run in the first batch
  int max_starts = 1;
  int batch = 8;                        // starts added at a time while too few agree
  int polished = 4;                     // distinct archived points polished at the end
  double agreement = STARTS_AGREEMENT;  // a start within this of the best value agrees with it
  unsigned long seed = 0;
  int threads = 1;
  Cancellation* cancellation = nullptr;
};

/// What the starts found; the answer is the archive's best point.
struct MultiStartResult {
  TasksEnd end = TasksEnd::DONE;
  bool failed = false;  // a search could not run
  std::string failure;  // its algorithm and the library's reason
  int starts = 0;
  int agreed = 0;  // starts that ended within `agreement` of the best start's value
  int evaluations = 0;
  int threads = 0;         // the most threads that ran starts at once (the polish not counted)
  bool converged = false;  // how the last phase of the best search stopped: by its tolerance
  std::string stop;
  SearchOutcome best;  // the lowest end of a start or a polish (for a noisy objective)
};

/// Runs starts 0, 1, ... from `start`, start s with seed settings.seed + 104729 s, in batches
/// of a size that does not depend on the threads: first least_starts, then `batch` at a time,
/// until at least two starts agree on the best value or max_starts have run. Then polishes the
/// `polished` best archived points that lie DISTINCT_SEPARATION apart. Every evaluation is
/// offered to `archive` (each task keeps its own, merged in the tasks' order), so the result is
/// the same on any number of threads. With a progress stream, one line per batch and one at the
/// end, written by the starting thread.
MultiStartResult multi_start(const SearchBox& box, const std::vector<double>& start,
                             const SearchFunctionMaker& make, const SearchRunner& search,
                             const MultiStartSettings& settings, PointArchive& archive,
                             std::FILE* progress);

/// A problem over `box` that evaluates `function`, offers every point to `archive` and reads
/// `stop` (and `poll`, on the starting thread).
SearchProblem archived_problem(const SearchBox& box, SearchFunction& function,
                               PointArchive& archive, StopFlag& stop, Cancellation* poll);

}  // namespace settle
