#include "fit/fit_driver.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/output_files.h"
#include "base/parameter_keys.h"
#include "fit/fit_outputs.h"
#include "fit/fit_space.h"
#include "fit/fit_summary.h"
#include "fit/point_archive.h"
#include "fit/profile.h"
#include "fit/search_space.h"
#include "fit/task_pool.h"
#include "fit/trusted_fit.h"
#include "model/backward_induction.h"
#include "sim/expected_report.h"

namespace settle {

namespace {

// Vertex i is the start moved by -1 in the coordinates after i and by +1 in those before it.
void build_starting_simplex(FloatMatrix simplex, FloatVector start, int d) {
  for (int i = 1; i <= d + 1; ++i) {
    for (int j = 1; j <= d; ++j) {
      simplex[i][j] = i < j ? start[j] - 1 : (i > j ? start[j] + 1 : start[j]);
    }
  }
}

// The vertex the minimiser ranks lowest: among equal values the one with the larger index.
int lowest_vertex(FloatVector values, int m) {
  int lowest = 1;
  for (int i = 1; i <= m; ++i) {
    if (values[i] <= values[lowest]) lowest = i;
  }
  return lowest;
}

}  // namespace

FitResult minimise_around(FloatVector start, int d, float tolerance, const Objective& objective,
                          FloatVector best_fit_coords, std::FILE* out, std::FILE* err) {
  const int m = d + 1;
  FloatMatrix simplex = matrix(1, m, 1, d);
  FloatVector values = vector(1, m);
  build_starting_simplex(simplex, start, d);
  for (int i = 1; i <= m; ++i) {
    values[i] = static_cast<float>(objective(simplex[i]));
    std::fprintf(out, "%f\n", values[i]);
  }
  FitResult result;
  result.flag = simplex_minimise(simplex, values, d, tolerance, objective, result.evaluations, err);
  result.evaluations += m;
  if (result.flag != 0) std::fputs("\nConvergence Failure @ \n", err);
  // Without convergence row 1 need not be the best vertex; the answer is the lowest one.
  int best = result.flag != 0 ? lowest_vertex(values, m) : 1;
  for (int j = 1; j <= d; ++j) best_fit_coords[j] = simplex[best][j];
  result.best_value = values[best];
  release_vector(values, 1, m);
  release_matrix(simplex, 1, m, 1, d);
  return result;
}

FitResult minimise_with_restarts(FloatVector start, int d, float tolerance,
                                 const Objective& objective, int restarts,
                                 FloatVector best_fit_coords, std::FILE* out, std::FILE* err) {
  FitResult best = minimise_around(start, d, tolerance, objective, best_fit_coords, out, err);
  FloatVector round_start = vector(1, d);
  FloatVector round_best = vector(1, d);
  for (int round = 1; round <= restarts; ++round) {
    for (int j = 1; j <= d; ++j) round_start[j] = best_fit_coords[j];
    FitResult result = minimise_around(round_start, d, tolerance, objective, round_best, out, err);
    best.evaluations += result.evaluations;
    if (!(result.best_value <= best.best_value)) continue;
    best.flag = result.flag;
    best.best_value = result.best_value;
    for (int j = 1; j <= d; ++j) best_fit_coords[j] = round_best[j];
  }
  release_vector(round_best, 1, d);
  release_vector(round_start, 1, d);
  return best;
}

namespace {

using Clock = std::chrono::steady_clock;

bool fittable_free(const ModelParameters& p, const FixedSet& fixed, std::FILE* err) {
  ModelParameters check = p;
  // a fixed parameter is never mapped, so any value will do for it
  for (int k = 1; k <= NFITTED; ++k) {
    if (fixed[k]) check.*fitted_key(k).real_field = 0.5;
  }
  return check_fittable(check, err);
}

// The space of the search from the start, the fixed parameters and the bounds; false after one
// line on `err`.
bool prepare_space(const ModelParameters& start, const FitChoices& choices, SearchSpace& space,
                   std::FILE* err) {
  const FixedSet& fixed = choices.fixed;
  if (!fittable_free(start, fixed, err)) return false;
  FitBounds bounds = default_fit_bounds();
  if (!choices.bounds_path.empty() && !read_fit_bounds(choices.bounds_path, bounds, err)) {
    return false;
  }
  // The simplex searches without bounds, so only the other searches and the profile need the
  // start inside them.
  const bool bounded = choices.optimizer != OptimizerKind::SIMPLEX || !choices.profile_path.empty();
  return make_search_space(start, bounds, fixed, bounded, space, err);
}

// A population method needs a simplex of points in the search space at least.
bool population_fits(const FitChoices& choices, int free_coordinates, std::FILE* err) {
  if (choices.population == 0 || choices.population > free_coordinates) return true;
  std::fprintf(err,
               "Option --population %d is too small for %d free parameters: it must be at least "
               "%d.\n",
               choices.population, free_coordinates, free_coordinates + 1);
  return false;
}

bool open_outputs_asked(const FitOptions& options, const FitChoices& choices, FitOutputs& outputs,
                        std::FILE* err) {
  const FitOutputNames names{options.fit_report_path, options.write_fitted_path,
                             choices.expected_path, choices.profile_path};
  std::vector<std::string> inputs{options.parameter_path, options.observations_path};
  if (!choices.bounds_path.empty()) inputs.push_back(choices.bounds_path);
  return open_fit_outputs(names, inputs, outputs, err);
}

void write_expected_at_answer(std::FILE* stream, FitRecords& records,
                              ExpectedWorkspace& workspace) {
  terminal_fitness(records.model, records.parameters, nullptr);
  solve_backward(records.model, records.parameters, nullptr, nullptr);
  write_expected_file(stream, records.model.decision_table, records.parameters, workspace);
}

// The report's record at the answer; a fit that asked for nothing beyond the plain one has the
// plain report, whose columns end at the fitted values.
FitReport report_at_answer(const FitContext& fit, const FitAnswer& answer,
                           const FitOptions& options, std::optional<TrustedColumns> trusted) {
  FitReport report;
  report.seed = options.seed;
  report.again = reevaluate_answer(fit, answer);
  report.parameters = fit.records.parameters;
  report.converged = answer.result.flag == 0;
  report.evaluations = answer.result.evaluations;
  report.best_value = answer.value;
  report.trusted = std::move(trusted);
  return report;
}

// The fit and everything it writes to the opened outputs; the failure's message when it gives
// no answer, empty when it wrote them all.
std::string fit_into(FitRecords& records, ExpectedWorkspace& workspace, const FitOptions& options,
                     const FitChoices& choices, const SearchSpace& space,
                     const SearchRunner& search, const FitStreams& streams, std::FILE* out,
                     std::FILE* err) {
  std::fputs("starting values:\n", out);
  write_fitted_values(out, records.parameters);
  const FitContext fit{records, workspace, space, choices};
  const Clock::time_point started = Clock::now();
  // the fit's grid cells of each free coordinate, for the profiles' rows of archived points
  const int points = fit_profile_points(choices);
  ArchiveCells cells;
  if (streams.profile != nullptr) {
    cells = {std::vector<double>(space.lower.begin(), space.lower.begin() + space.count),
             std::vector<double>(space.upper.begin(), space.upper.begin() + space.count),
             points - 1};
  }
  PointArchive archive(space.count, cells);
  FitAnswer answer;
  std::string failure = find_fit_answer(fit, options, search, archive, answer, out, err);
  TrustedColumns trusted;
  trusted.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<ProfileRow> rows;
  if (failure.empty() && streams.profile != nullptr) {
    failure = profile_fit_answer(fit, options.seed, archive, answer, rows, err);
  }
  if (!failure.empty()) return failure;
  if (streams.profile != nullptr) {
    write_profile_file(streams.profile, rows);
    trusted.intervals = profile_intervals(rows, {}, space, answer.x, answer.value, points);
  }
  set_search_point(space, answer.x.data(), records.parameters);
  std::fputs("final values:\n", out);
  write_fitted_values(out, records.parameters);
  const FitSummary summary =
      summarise_fit(records.parameters, records.model, workspace, records.observations, space,
                    answer.value, streams.profile != nullptr ? &trusted.intervals : nullptr);
  write_fit_summary(out, summary, space, records.parameters);

  if (streams.expected != nullptr) write_expected_at_answer(streams.expected, records, workspace);
  if (streams.report != nullptr) {
    std::optional<TrustedColumns> columns;
    if (choices.requested || !choices.expected_path.empty()) {
      trusted.objective = fit_objective_name(choices);
      trusted.optimizer = fit_optimizer_name(choices);
      trusted.starts = answer.starts;
      trusted.agreed = answer.agreed;
      trusted.more_columns = goodness_columns(summary);
      columns = std::move(trusted);
    }
    write_fit_report(streams.report, report_at_answer(fit, answer, options, std::move(columns)));
  }
  if (streams.fitted != nullptr) write_parameter_file(streams.fitted, records.parameters);
  return "";
}

}  // namespace

int run_fit(FitRecords& records, ExpectedWorkspace& workspace, const FitOptions& options,
            const FitChoices& asked, const SearchRunner& search, std::FILE* out, std::FILE* err) {
  // The threads are counted once, before any has been started: what a limit on the address
  // space leaves room for then holds for every phase of the fit.
  FitChoices choices = asked;
  choices.threads = std::min(fit_threads(asked), threads_within_address_limit());
  SearchSpace space;
  if (!prepare_space(records.parameters, choices, space, err)) return 1;
  if (!population_fits(choices, space.count, err)) return 1;
  FitOutputs outputs;
  if (!open_outputs_asked(options, choices, outputs, err)) return 1;
  std::string failure;
  try {
    failure =
        fit_into(records, workspace, options, choices, space, search, outputs.streams, out, err);
  } catch (const std::bad_alloc&) {
    // The tasks of the searches give back what runs short of memory on them; this is the
    // starting thread's own storage between them (the profiles' tables of rows, the archive),
    // which would otherwise end the process with the temporaries left behind.
    failure = "The fit ran out of memory.\n";
  }
  if (!failure.empty()) {
    std::fputs(failure.c_str(), err);
    discard_outputs(outputs.files);
    return 1;
  }
  return close_outputs(outputs.files, err) ? 0 : 1;
}

}  // namespace settle
