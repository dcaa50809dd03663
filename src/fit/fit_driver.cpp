#include "fit/fit_driver.h"

#include "base/parameter_keys.h"
#include "fit/fit_outputs.h"
#include "fit/fit_space.h"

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

FitResult fit_model(FloatVector best_fit_coords, int d, float tolerance, FitRecords& records,
                    int restarts, std::FILE* out, std::FILE* err) {
  FloatVector start = vector(1, d);
  to_fit_space(start, records.parameters);
  Objective objective = [&records](const FloatVector& p) {
    return neg_log_pseudo_likelihood(p, records);
  };
  FitResult result =
      minimise_with_restarts(start, d, tolerance, objective, restarts, best_fit_coords, out, err);
  release_vector(start, 1, d);
  return result;
}

void write_fitted_values(std::FILE* out, const ModelParameters& p) {
  for (int column = 1; column <= NFITTED; ++column) {
    std::fprintf(out, "%s%c", report_key(column).name, column < NFITTED ? ' ' : '\n');
  }
  for (int column = 1; column <= NFITTED; ++column) {
    const ParameterKey& key = report_key(column);
    std::fprintf(out, "%5.*g%c", key.console_digits, p.*key.real_field,
                 column < NFITTED ? ' ' : '\n');
  }
}

namespace {

// The mean and standard error of the objective at the answer, from fresh draws; the parameters
// are left at the answer.
Reevaluation reevaluate(FloatVector best_fit_coords, FitRecords& records) {
  float values[REEVALUATIONS];
  for (float& value : values) value = neg_log_pseudo_likelihood(best_fit_coords, records);
  return summarise(values, REEVALUATIONS);
}

}  // namespace

int run_fit(FitRecords& records, const FitOptions& options, std::FILE* out, std::FILE* err) {
  if (!check_fittable(records.parameters, err)) return 1;
  FitOutputs outputs;
  if (!open_fit_outputs(options, outputs, err)) return 1;
  std::fputs("starting values:\n", out);
  write_fitted_values(out, records.parameters);
  FloatVector best_fit_coords = vector(1, NPARAM);
  FitResult result =
      fit_model(best_fit_coords, NPARAM, FIT_TOLERANCE, records, options.restarts, out, err);
  from_fit_space(best_fit_coords, records.parameters);
  std::fputs("final values:\n", out);
  write_fitted_values(out, records.parameters);
  write_pseudo_likelihood(out, result.best_value);
  if (outputs.report != nullptr) {
    Reevaluation again = reevaluate(best_fit_coords, records);
    write_fit_report(outputs.report, options.seed, records.parameters, result, again);
  }
  if (outputs.fitted != nullptr) {
    write_parameter_file(outputs.fitted, records.parameters);
  }
  release_vector(best_fit_coords, 1, NPARAM);
  return close_outputs(outputs.files, err) ? 0 : 1;
}

}  // namespace settle
