#pragma once

#include <cstdio>
#include <functional>

#include "numeric/offset_array.h"

namespace settle {

/// A function of the coordinates p[1..d] that leaves p unchanged; its value is kept as a float.
using Objective = std::function<double(const FloatVector&)>;

/// Evaluations after which the minimiser gives up, tested at the start of an iteration.
inline constexpr int SIMPLEX_BUDGET = 500;

/// Returns 0, lowest vertex in row 1, once the spread is below tolerance; 1 once over budget.
int simplex_minimise(FloatMatrix& vertices, FloatVector& values, int d, float tolerance,
                     const Objective& objective, int& evaluations, std::FILE* err);

/// Returns the value at factor along highest-to-centroid, taking the point as highest if lower.
float simplex_try(FloatMatrix& vertices, FloatVector& values, FloatVector& column_sums, int d,
                  const Objective& objective, int highest, float factor);

}  // namespace settle
