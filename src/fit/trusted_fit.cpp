#include "fit/trusted_fit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/cancellation.h"
#include "base/output_files.h"
#include "fit/exact_objective.h"
#include "fit/fit_outputs.h"
#include "fit/fit_space.h"
#include "fit/fit_summary.h"
#include "fit/multi_start.h"
#include "fit/point_archive.h"
#include "fit/profile.h"
#include "fit/search_space.h"
#include "model/backward_induction.h"
#include "sim/expected_report.h"

namespace settle {

namespace {

using Clock = std::chrono::steady_clock;

// Everything one evaluation at a point of the search space reads and overwrites.
struct Evaluator {
  FitRecords& records;
  ExpectedWorkspace& workspace;
  ExpectedCurve curve;
  const SearchSpace& space;
  ObjectiveKind kind;

  double at(const double* x) { return value(x, exact_objective); }

  // The value a search compares: the same where it is finite, found sooner where it is not.
  double searched(const double* x) { return value(x, exact_search_objective); }

  double value(const double* x, double (*exact_value)(ExactRecords&)) {
    set_search_point(space, x, records.parameters);
    if (kind == ObjectiveKind::SIMULATED) return simulated_objective(records);
    ExactRecords exact{records.parameters, records.model, workspace, curve, records.observations};
    return exact_value(exact);
  }
};

// The exact objective on one thread: records of its own, the run's for everything not fitted.
class ExactFunction : public SearchFunction {
 public:
  ExactFunction(const SearchSpace& space, const ModelParameters& parameters,
                const Observations& observations)
      : space_(space), parameters_(parameters), observations_(observations) {}
  double value(const double* x) override {
    set_search_point(space_, x, parameters_);
    ExactRecords exact{parameters_, *model_, workspace_, curve_, observations_};
    return exact_search_objective(exact);
  }

 private:
  const SearchSpace& space_;
  ModelParameters parameters_;
  std::unique_ptr<ModelState> model_ = std::make_unique<ModelState>();
  ExpectedWorkspace workspace_;
  ExpectedCurve curve_;
  const Observations& observations_;
};

// The run's own records behind the interface: the simulated objective draws from the run's one
// generator, so it is searched on one thread at a time. The simplex tells a value that is not a
// number from an infinite one, which a search counts alike: it takes the values as reported.
class RecordsFunction : public SearchFunction {
 public:
  explicit RecordsFunction(Evaluator& evaluator, bool as_reported = false)
      : evaluator_(evaluator), as_reported_(as_reported) {}
  double value(const double* x) override {
    return as_reported_ ? evaluator_.at(x) : evaluator_.searched(x);
  }

 private:
  Evaluator& evaluator_;
  bool as_reported_;
};

// The simplex has no way to be stopped part way, so once the host asks for a stop every later
// value is 0, at no cost: a simplex of equal values has converged, the rounds run out within a few
// moves, and the fit then says it was stopped.
class StoppableFunction : public SearchFunction {
 public:
  StoppableFunction(SearchFunction& function, Cancellation* cancellation)
      : function_(function), cancellation_(cancellation) {}
  double value(const double* x) override {
    if (!stopped_ && cancellation_ != nullptr) stopped_ = cancellation_->poll();
    return stopped_ ? 0 : function_.value(x);
  }
  bool stopped() const { return stopped_; }

 private:
  SearchFunction& function_;
  Cancellation* cancellation_;
  bool stopped_ = false;
};

SearchFunctionMaker function_maker(Evaluator& evaluator) {
  if (evaluator.kind == ObjectiveKind::SIMULATED) {
    return [&evaluator] { return std::make_unique<RecordsFunction>(evaluator); };
  }
  return [&evaluator] {
    return std::make_unique<ExactFunction>(evaluator.space, evaluator.records.parameters,
                                           evaluator.records.observations);
  };
}

using Answer = FitAnswer;

// Why a fit could not give an answer; empty when it did.
struct FitFailure {
  std::string message;
  bool failed() const { return !message.empty(); }
};

std::string tasks_failure(TasksEnd end) {
  if (end == TasksEnd::CANCELLED) return "The fit was stopped before its end.\n";
  if (end == TasksEnd::NO_MEMORY) return "The fit ran out of memory.\n";
  return "";
}

Answer simplex_answer(SearchFunction& function, const SearchSpace& space, int restarts,
                      std::FILE* out, std::FILE* err) {
  const int d = space.count;
  FloatVector start = vector(1, d);
  FloatVector best = vector(1, d);
  for (int i = 0; i < d; ++i) start[i + 1] = static_cast<float>(space.start[i]);
  std::vector<double> x(static_cast<std::size_t>(d));
  Objective objective = [&](const FloatVector& p) {
    for (int i = 0; i < d; ++i) x[i] = p[i + 1];
    return function.value(x.data());
  };
  Answer answer;
  answer.result =
      minimise_with_restarts(start, d, FIT_TOLERANCE, objective, restarts, best, out, err);
  for (int i = 0; i < d; ++i) x[i] = best[i + 1];
  answer.x = x;
  answer.value = answer.result.best_value;
  release_vector(best, 1, d);
  release_vector(start, 1, d);
  return answer;
}

// The tolerance of every local phase: the one asked for, or the default.
double local_tolerance(const FitChoices& choices) {
  return choices.tolerance >= 0 ? choices.tolerance : LOCAL_TOLERANCE;
}

// The least starts: those asked for, else the default, which a smaller --max-starts lowers: the
// most starts asked for are never exceeded. The command line refuses --starts above it.
int global_starts(const FitChoices& choices) {
  if (choices.starts > 0) return choices.starts;
  return choices.max_starts > 0 ? std::min(GLOBAL_STARTS, choices.max_starts) : GLOBAL_STARTS;
}

int max_starts(const FitChoices& choices) {
  if (choices.max_starts > 0) return choices.max_starts;
  return std::max(GLOBAL_MAX_STARTS, global_starts(choices));
}

int thread_count(const FitChoices& choices) {
  return choices.threads > 0 ? choices.threads : available_threads();
}

SearchBox box_of(const SearchSpace& space) {
  SearchBox box;
  box.dimension = space.count;
  box.lower.assign(space.lower.begin(), space.lower.begin() + space.count);
  box.upper.assign(space.upper.begin(), space.upper.begin() + space.count);
  return box;
}

MultiStartSettings start_settings(const FitChoices& choices, int dimension, unsigned long seed) {
  MultiStartSettings settings;
  settings.phases = search_phases(choices, dimension);
  settings.seed = seed;
  settings.cancellation = choices.cancellation;
  settings.threads = choices.objective == ObjectiveKind::EXACT ? thread_count(choices) : 1;
  if (choices.optimizer != OptimizerKind::GLOBAL) return settings;
  // A global search can settle in a region far from the best, and which one depends on its
  // random choices: starts are added until two of them agree on the best value.
  settings.least_starts = global_starts(choices);
  settings.max_starts = max_starts(choices);
  // The profiles search from the regions that the starts found: a fit that stopped after few
  // starts would leave them fewer, and the intervals would depend on the seed. With one free
  // parameter its profile holds nothing else, so there is nothing to search from.
  if (!choices.profile_path.empty() && dimension > 1) settings.least_starts = settings.max_starts;
  settings.batch = STARTS_BATCH;
  if (choices.polish != "none") {
    const std::string polish = choices.polish.empty() ? POLISH_ALGORITHM : choices.polish;
    settings.polish = {"polish", polish, POLISH_EVALUATIONS, local_tolerance(choices), ""};
    settings.polished = POLISHED_POINTS;
  }
  return settings;
}

FitFailure search_answer(Evaluator& evaluator, const SearchSpace& space, const FitChoices& choices,
                         const SearchRunner& search, unsigned long seed, PointArchive& archive,
                         Answer& answer, std::FILE* err) {
  const std::vector<double> start(space.start.begin(), space.start.begin() + space.count);
  const MultiStartSettings settings = start_settings(choices, space.count, seed);
  const MultiStartResult found =
      multi_start(box_of(space), start, function_maker(evaluator), search, settings, archive,
                  choices.optimizer == OptimizerKind::GLOBAL ? err : nullptr);
  if (found.failed) {
    return {"The search could not run: the optimisation library answered " + found.failure + ".\n"};
  }
  if (found.end != TasksEnd::DONE) return {tasks_failure(found.end)};
  if (choices.optimizer == OptimizerKind::GLOBAL) {
    std::fprintf(err, "global: %d starts on %d threads, %d within %g of the best\n", found.starts,
                 found.threads, found.agreed, settings.agreement);
  }
  // A noisy objective's lowest draw is luck: its answer is where the best search ended. The
  // exact one's is the best point ever evaluated. Observations beyond single precision make every
  // value not a number, and the archive keeps none: then the answer is where the search ended.
  const bool archived = choices.objective == ObjectiveKind::EXACT && !archive.empty();
  answer.x = archived ? archive.best().x : found.best.x;
  answer.value = evaluator.at(answer.x.data());  // the value reported is that of the answer
  answer.result.evaluations = found.evaluations + 1;
  answer.result.flag = found.converged ? 0 : 1;
  answer.result.best_value = static_cast<float>(answer.value);
  answer.starts = found.starts;
  answer.agreed = found.agreed;
  return {};
}

const char* objective_name(ObjectiveKind kind) {
  return kind == ObjectiveKind::EXACT ? "exact" : "simulated";
}

std::string optimizer_name(const FitChoices& choices) {
  if (choices.optimizer == OptimizerKind::SIMPLEX) return "simplex";
  std::string name = choices.optimizer == OptimizerKind::GLOBAL ? "global:" : "local:";
  const std::vector<SearchPhase> phases = search_phases(choices, 0);  // for the names alone
  for (std::size_t i = 0; i < phases.size(); ++i) {
    name += (i == 0 ? "" : "+") + phases[i].algorithm;
  }
  if (choices.optimizer == OptimizerKind::GLOBAL) {
    name += '*';
    name += std::to_string(global_starts(choices));
  }
  return name;
}

int profile_points(const FitChoices& choices) {
  return choices.profile_points > 0 ? choices.profile_points : PROFILE_POINTS;
}

ProfileSettings profile_settings(const FitChoices& choices, int dimension, unsigned long seed) {
  ProfileSettings settings;
  // Each point starts where its neighbour ended: a local search from there first, then (unless
  // the fit itself was local) a smaller global search than the fit's, which keeps that point
  // among its own, and the polish.
  FitChoices point_search = choices;
  if (point_search.optimizer == OptimizerKind::SIMPLEX) {
    point_search.optimizer = OptimizerKind::GLOBAL;
    point_search.algorithm.clear();
    point_search.polish.clear();
  }
  const double tolerance = local_tolerance(choices);
  if (point_search.optimizer == OptimizerKind::GLOBAL) {
    // the rows near the level: as many starts of the fit's own search as its least
    settings.thorough = search_phases(point_search, dimension - 1);
    settings.thorough_starts = global_starts(choices);
    settings.thorough_batch = STARTS_BATCH;
    settings.thorough_max_starts = PROFILE_THOROUGH_MAX_STARTS;
    settings.thorough_agreement = STARTS_AGREEMENT;
    settings.phases.push_back({"local", POLISH_ALGORITHM, POLISH_EVALUATIONS, tolerance, ""});
    // a smaller budget for the fit's own starts makes the points' searches smaller too
    const int asked = choices.max_evaluations;
    point_search.max_evaluations =
        asked > 0 && asked < PROFILE_EVALUATIONS ? asked : PROFILE_EVALUATIONS;
  }
  // the dimension sets only the default population, which a point does not take
  for (SearchPhase phase : search_phases(point_search, 0)) {
    // A point's global search is a single start: without starts of its own to cover the space,
    // it keeps the library's wider population unless one is asked for.
    if (choices.population == 0) phase.population = 0;
    settings.phases.push_back(phase);
  }
  settings.from_others = {"local", POLISH_ALGORITHM, PROFILE_OTHER_EVALUATIONS, tolerance, ""};
  settings.points = profile_points(choices);
  settings.threads = thread_count(choices);
  settings.seed = seed;
  settings.other_starts = PROFILE_OTHER_STARTS;
  settings.cancellation = choices.cancellation;
  return settings;
}

// A profile point this much below the answer shows that the search missed a better region, and
// the profiles are taken again around it. A smaller gain lowers the level by less than the 0.1
// within which a row's value is trusted, so a second round, which costs as much as the first,
// would move the interval ends by no more than their own uncertainty.
constexpr double PROFILE_IMPROVEMENT = 0.1;
constexpr int PROFILE_ROUNDS = 2;

// A point of the search space as a profile row that holds no parameter.
ProfileRow row_at(const SearchSpace& space, const std::vector<double>& x, double objective) {
  ModelParameters parameters = space.base;
  set_search_point(space, x.data(), parameters);
  return unheld_row(parameters, objective);
}

// For each cell of each parameter's grid, the best archived point whose value of the parameter
// lies in it, as a row of that parameter's profile, unless the rows hold it already.
std::vector<ProfileRow> cell_rows(const SearchSpace& space, const PointArchive& archive,
                                  std::span<const ProfileRow> rows) {
  std::vector<ProfileRow> cells;
  for (int i = 0; i < space.count; ++i) {
    const int k = space.coordinate[i];
    for (const ArchivedPoint& point : archive.cell_bests(i)) {
      if (!std::isfinite(point.value)) continue;
      ProfileRow row = row_at(space, point.x, point.value);
      row.coordinate = k;
      row.held = row.values[k];
      // a grid point is often its cell's best: once is enough
      auto same = [&row](const ProfileRow& r) {
        return r.coordinate == row.coordinate && r.held == row.held && r.objective == row.objective;
      };
      if (std::none_of(rows.begin(), rows.end(), same)) cells.push_back(row);
    }
  }
  return cells;
}

// The rows by parameter, in the space's order, and by value.
std::vector<ProfileRow> by_parameter(const SearchSpace& space, std::vector<ProfileRow> rows) {
  std::vector<ProfileRow> sorted;
  for (int i = 0; i < space.count; ++i) {
    const std::size_t first = sorted.size();
    for (const ProfileRow& row : rows) {
      if (row.coordinate == space.coordinate[i]) sorted.push_back(row);
    }
    std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(first), sorted.end(),
                     [](const ProfileRow& a, const ProfileRow& b) { return a.held < b.held; });
  }
  return sorted;
}

// What a round of the profiles took, and how busy its threads were: their processor time over
// the threads times the wall time.
void say_profile_run(std::FILE* err, const char* what, const ProfileRun& run,
                     Clock::duration taken) {
  const double seconds = std::chrono::duration<double>(taken).count();
  const double busy =
      run.threads > 0 && seconds > 0 ? run.cpu_seconds / (run.threads * seconds) : 0;
  std::fprintf(err, "profile: %zu %s %.1f s on %d threads, %.2f busy\n", run.rows.size(), what,
               seconds, run.threads, busy);
}

// Makes the archive's best point, which scores below the answer, the answer, and says so with
// the digits that show it below: six decimals printed a gain in the last digits as "4.299613,
// below the answer's 4.299613".
void take_better_point(Evaluator& evaluator, const ArchivedPoint& best, Answer& answer,
                       std::FILE* err, const char* then) {
  const int decimals = decimals_apart(best.value, answer.value);
  std::fprintf(err,
               "profile: a point scores %.*f, below the answer's %.*f: it is the answer now%s\n",
               decimals, best.value, decimals, answer.value, then);
  answer.x = best.x;
  answer.value = evaluator.at(answer.x.data());
  answer.result.best_value = static_cast<float>(answer.value);
}

// The profiles around the answer. Every point they evaluate is archived; when the archive's best
// beats the answer, it becomes the answer, and when it beats it by more than PROFILE_IMPROVEMENT,
// the profiles are taken again around it, once.
FitFailure profile_answer(Evaluator& evaluator, const SearchSpace& space, const FitChoices& choices,
                          unsigned long seed, PointArchive& archive, Answer& answer,
                          std::vector<ProfileRow>& rows, std::FILE* err) {
  const ProfileSettings settings = profile_settings(choices, space.count, seed);
  const SearchFunctionMaker make = function_maker(evaluator);
  for (int round = 1; round <= PROFILE_ROUNDS; ++round) {
    const Clock::time_point start = Clock::now();
    ProfileRun run = run_profiles(space, answer.x, answer.value, make, settings, archive);
    if (run.end != TasksEnd::DONE) return {tasks_failure(run.end)};
    say_profile_run(err, "points in", run, Clock::now() - start);
    rows = std::move(run.rows);
    const ArchivedPoint& best = archive.best();
    if (!(best.value < answer.value)) break;
    const bool again = best.value < answer.value - PROFILE_IMPROVEMENT && round < PROFILE_ROUNDS;
    take_better_point(evaluator, best, answer, err,
                      again ? ", and the profiles are taken again" : "");
    if (!again) break;
  }
  // Every row, and the best point that other searches found in each cell, is searched again
  // with its parameter held, from its own point and from the best points known now. Then the
  // cells' best points, which that may have moved, join the rows as they are.
  std::vector<ProfileRow> cells = cell_rows(space, archive, rows);
  rows.insert(rows.end(), cells.begin(), cells.end());
  const Clock::time_point start = Clock::now();
  ProfileRun polished = polish_rows(space, std::move(rows), make, settings, archive);
  if (polished.end != TasksEnd::DONE) return {tasks_failure(polished.end)};
  say_profile_run(err, "points searched again in", polished, Clock::now() - start);
  rows = std::move(polished.rows);
  cells = cell_rows(space, archive, rows);
  rows.insert(rows.end(), cells.begin(), cells.end());
  rows = by_parameter(space, std::move(rows));
  const ArchivedPoint& best = archive.best();
  if (best.value < answer.value) {
    take_better_point(evaluator, best, answer, err, "");
  }
  return {};
}

// The population of the main phase: the one asked for, or the default of GN_CRS2_LM; 0 leaves
// the library's own.
int main_population(const FitChoices& c, const std::string& algorithm, int dimension) {
  if (c.population > 0) return c.population;
  return algorithm == GLOBAL_ALGORITHM ? CRS2_POPULATION_PER_COORDINATE * (dimension + 1) : 0;
}

}  // namespace

std::vector<SearchPhase> search_phases(const FitChoices& c, int dimension) {
  std::vector<SearchPhase> phases;
  const double tolerance = local_tolerance(c);
  if (c.optimizer == OptimizerKind::GLOBAL) {
    SearchPhase global;
    global.label = "global";
    global.algorithm = c.algorithm.empty() ? GLOBAL_ALGORITHM : c.algorithm;
    global.max_evaluations = c.max_evaluations > 0 ? c.max_evaluations : GLOBAL_EVALUATIONS;
    global.population = main_population(c, global.algorithm, dimension);
    const std::string polish = c.polish.empty() ? POLISH_ALGORITHM : c.polish;
    if (algorithm_needs_local(global.algorithm)) {
      global.local_algorithm = polish == "none" ? POLISH_ALGORITHM : polish;
      global.tolerance = tolerance;
    }
    phases.push_back(global);
    if (polish != "none") {
      phases.push_back({"polish", polish, POLISH_EVALUATIONS, tolerance, ""});
    }
  } else if (c.optimizer == OptimizerKind::LOCAL) {
    SearchPhase local;
    local.label = "local";
    local.algorithm = c.algorithm.empty() ? LOCAL_ALGORITHM : c.algorithm;
    local.max_evaluations = c.max_evaluations > 0 ? c.max_evaluations : LOCAL_EVALUATIONS;
    local.population = main_population(c, local.algorithm, dimension);
    local.tolerance = tolerance;
    if (algorithm_needs_local(local.algorithm)) {
      local.local_algorithm = c.polish.empty() || c.polish == "none" ? POLISH_ALGORITHM : c.polish;
    }
    phases.push_back(local);
  }
  return phases;
}

namespace {

FitFailure find_answer(Evaluator& evaluator, const SearchSpace& space, const FitOptions& options,
                       const FitChoices& choices, const SearchRunner& search, PointArchive& archive,
                       Answer& answer, std::FILE* out, std::FILE* err) {
  if (space.count > 0 && choices.optimizer == OptimizerKind::SIMPLEX) {
    RecordsFunction records(evaluator, true);
    StoppableFunction function(records, choices.cancellation);
    answer = simplex_answer(function, space, options.restarts, out, err);
    if (function.stopped()) return {tasks_failure(TasksEnd::CANCELLED)};
    if (choices.objective == ObjectiveKind::EXACT) archive.offer(answer.x.data(), answer.value);
    return {};
  }
  if (space.count > 0) {
    return search_answer(evaluator, space, choices, search,
                         static_cast<unsigned long>(options.seed), archive, answer, err);
  }
  // every parameter fixed: the answer is the start
  answer.value = evaluator.at(nullptr);
  answer.result.evaluations = 1;
  answer.result.best_value = static_cast<float>(answer.value);
  return {};
}

Evaluator evaluator_of(const FitContext& fit) {
  return {fit.records, fit.workspace, {}, fit.space, fit.choices.objective};
}

}  // namespace

std::string find_fit_answer(const FitContext& fit, const FitOptions& options,
                            const SearchRunner& search, PointArchive& archive, FitAnswer& answer,
                            std::FILE* out, std::FILE* err) {
  Evaluator evaluator = evaluator_of(fit);
  return find_answer(evaluator, fit.space, options, fit.choices, search, archive, answer, out, err)
      .message;
}

std::string profile_fit_answer(const FitContext& fit, std::int64_t seed, PointArchive& archive,
                               FitAnswer& answer, std::vector<ProfileRow>& rows, std::FILE* err) {
  Evaluator evaluator = evaluator_of(fit);
  return profile_answer(evaluator, fit.space, fit.choices, static_cast<unsigned long>(seed),
                        archive, answer, rows, err)
      .message;
}

Reevaluation reevaluate_answer(const FitContext& fit, const FitAnswer& answer) {
  // the simulated cohorts at the answer, whatever the objective: their gap to an exact value
  // is the Monte Carlo error of the plain fit. The plain objective scores the rows at steps 0,
  // 2, ..., 58, which counts read by step do not have: there the columns are nan.
  Reevaluation again{NAN, NAN};
  if (!fit.records.observations.by_step) {
    Evaluator simulated{fit.records, fit.workspace, {}, fit.space, ObjectiveKind::SIMULATED};
    float values[REEVALUATIONS];
    for (float& value : values) value = static_cast<float>(simulated.at(answer.x.data()));
    again = summarise(values, REEVALUATIONS);
  }
  set_search_point(fit.space, answer.x.data(), fit.records.parameters);
  return again;
}

int decimals_apart(double lower, double higher) {
  constexpr int FEWEST = 6;
  constexpr int MOST = 17;
  for (int decimals = FEWEST; decimals < MOST; ++decimals) {
    std::array<char, 512> a{};
    std::array<char, 512> b{};
    std::snprintf(a.data(), a.size(), "%.*f", decimals, lower);
    std::snprintf(b.data(), b.size(), "%.*f", decimals, higher);
    if (std::strcmp(a.data(), b.data()) != 0) return decimals;
  }
  return MOST;
}

int fit_threads(const FitChoices& choices) {
  return thread_count(choices);
}

int fit_profile_points(const FitChoices& choices) {
  return profile_points(choices);
}

const char* fit_objective_name(const FitChoices& choices) {
  return objective_name(choices.objective);
}

std::string fit_optimizer_name(const FitChoices& choices) {
  return optimizer_name(choices);
}

}  // namespace settle
