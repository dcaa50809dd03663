#pragma once

#include <cstdio>

#include "fit/observations.h"
#include "numeric/offset_array.h"
#include "numeric/simplex.h"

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

/// Fits the ten parameters from their current values with the pseudo-likelihood objective.
FitResult fit_model(FloatVector best_fit_coords, int d, float tolerance, const FitRecords& records,
                    std::FILE* out, std::FILE* err);

/// Writes the header line and one value line of the ten fitted parameters.
void write_fitted_values(std::FILE* out, const ModelParameters& parameters);

/// The fitting road of a run, from reading "observed.txt" to the pseudo-likelihood line;
/// returns the exit status.
int run_fit(const FitRecords& records, std::FILE* out, std::FILE* err);

}  // namespace settle
