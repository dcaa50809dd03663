#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fit/fit_choices.h"
#include "fit/objective.h"
#include "fit/optimizer.h"
#include "numeric/offset_array.h"
#include "numeric/simplex.h"
#include "sim/expected_settlement.h"

namespace settle {

constexpr float FIT_TOLERANCE = 0.001f;

/// The answer of a fit: the best vertex found and what it took to find it.
struct FitResult {
  int flag = 0;         // 0 converged, 1 stopped at the budget of evaluations
  int evaluations = 0;  // objective evaluations, the starting vertices included
  float best_value = 0;
};

/// Builds the starting simplex around start[1..d], writes each vertex value to `out`, minimises,
/// and writes the lowest vertex into best_fit_coords[1..d] (row 1 when the minimiser converged).
FitResult minimise_around(FloatVector start, int d, float tolerance, const Objective& objective,
                          FloatVector best_fit_coords, std::FILE* out, std::FILE* err);

/// As minimise_around, then `restarts` more rounds, each around the best vertex so far; the
/// answer is the best vertex of all rounds (a later round wins a tie).
FitResult minimise_with_restarts(FloatVector start, int d, float tolerance,
                                 const Objective& objective, int restarts,
                                 FloatVector best_fit_coords, std::FILE* out, std::FILE* err);

/// What a fit run writes besides its console report, and the inputs no output may overwrite.
struct FitOptions {
  std::int64_t seed = 0;  // the seed the run's generator was started from, for the report
  int restarts = 0;
  std::string fit_report_path;                     // empty: no report
  std::string write_fitted_path;                   // empty: no parameter file
  std::string parameter_path;                      // an input, which no output may overwrite
  std::string observations_path = "observed.txt";  // another input
};

/// Times the best point is evaluated again for the report's Monte Carlo error.
constexpr int REEVALUATIONS = 10;

/// The one fitting road of a run, from the observations read to the last line: the console's
/// starting values, the search the choices ask for (the plain fit's simplex on the simulated
/// objective when they ask for nothing), the final values and the objective's line; then the
/// profiles, the curve, the report and the fitted parameter file that the options ask for. The
/// report of a fit without choices or a curve is the plain one. Returns the exit status.
int run_fit(FitRecords& records, ExpectedWorkspace& workspace, const FitOptions& options,
            const FitChoices& choices, const SearchRunner& search, std::FILE* out, std::FILE* err);

}  // namespace settle
