#include "numeric/simplex.h"

#include <cmath>
#include <limits>
#include <utility>

namespace settle {
namespace {

constexpr float REFLECTION = -1.0f;
constexpr float EXPANSION = 2.0f;
constexpr float CONTRACTION = 0.5f;
constexpr float SHRINK = 0.5f;

struct Ranking {
  int lowest;
  int highest;
  int next_highest;
};

// Sums run down the rows in order in single precision, so a recomputed sum is reproducible.
void sum_columns(const FloatMatrix& vertices, FloatVector& column_sums, int d) {
  for (int j = 1; j <= d; ++j) {
    float sum = 0.0f;
    for (int i = 1; i <= d + 1; ++i) sum += vertices[i][j];
    column_sums[j] = sum;
  }
}

// Among equal values the last index becomes lowest; highest and next-highest move only on a
// strictly greater value.
Ranking rank(const FloatVector& values, int m) {
  Ranking r{1, 2, 1};
  if (values[1] > values[2]) r = {1, 1, 2};
  for (int i = 1; i <= m; ++i) {
    if (values[i] <= values[r.lowest]) r.lowest = i;
    if (values[i] > values[r.highest]) {
      r.next_highest = r.highest;
      r.highest = i;
    } else if (values[i] > values[r.next_highest] && i != r.highest) {
      r.next_highest = i;
    }
  }
  return r;
}

// Relative spread of the extreme values. Two zeros are equal values, so no spread. An infinite
// (or undefined) value leaves the formula without a number, and such a simplex must not pass for
// converged, so it counts as infinitely spread.
float spread_of(float highest, float lowest) {
  const double scale =
      std::fabs(static_cast<double>(lowest)) + std::fabs(static_cast<double>(highest));
  if (scale == 0.0) return 0.0f;
  const double spread =
      2.0 * std::fabs(static_cast<double>(highest) - static_cast<double>(lowest)) / scale;
  if (!std::isfinite(spread)) return std::numeric_limits<float>::infinity();
  return static_cast<float>(spread);
}

void move_to_first_row(FloatMatrix& vertices, FloatVector& values, int d, int row) {
  std::swap(values[1], values[row]);
  for (int j = 1; j <= d; ++j) std::swap(vertices[1][j], vertices[row][j]);
}

// The column sums double as the copy of each moved vertex that the objective reads; they are
// recomputed from the vertices afterwards.
void shrink_towards(FloatMatrix& vertices, FloatVector& values, FloatVector& column_sums, int d,
                    const Objective& objective, int lowest) {
  for (int i = 1; i <= d + 1; ++i) {
    if (i == lowest) continue;
    for (int j = 1; j <= d; ++j) {
      column_sums[j] = vertices[i][j] = SHRINK * (vertices[i][j] + vertices[lowest][j]);
    }
    values[i] = static_cast<float>(objective(column_sums));
  }
}

// One move of the simplex. The caller has already counted two evaluations; this corrects the
// count to the evaluations actually made.
void move_simplex(FloatMatrix& vertices, FloatVector& values, FloatVector& column_sums, int d,
                  const Objective& objective, const Ranking& r, int& evaluations) {
  const float reflected =
      simplex_try(vertices, values, column_sums, d, objective, r.highest, REFLECTION);
  if (reflected <= values[r.lowest]) {
    simplex_try(vertices, values, column_sums, d, objective, r.highest, EXPANSION);
  } else if (reflected >= values[r.next_highest]) {
    const float before_contraction = values[r.highest];
    const float contracted =
        simplex_try(vertices, values, column_sums, d, objective, r.highest, CONTRACTION);
    if (contracted >= before_contraction) {
      shrink_towards(vertices, values, column_sums, d, objective, r.lowest);
      evaluations += d;
      sum_columns(vertices, column_sums, d);
    }
  } else {
    evaluations -= 1;
  }
}

}  // namespace

int simplex_minimise(FloatMatrix& vertices, FloatVector& values, int d, float tolerance,
                     const Objective& objective, int& evaluations, std::FILE* err) {
  FloatVector column_sums = vector(1, d);
  evaluations = 0;
  sum_columns(vertices, column_sums, d);
  for (;;) {
    const Ranking r = rank(values, d + 1);
    const float spread = spread_of(values[r.highest], values[r.lowest]);
    std::fprintf(err, "%f %f %f\n", static_cast<double>(spread),
                 static_cast<double>(values[r.highest]), static_cast<double>(values[r.lowest]));
    if (spread < tolerance) {
      move_to_first_row(vertices, values, d, r.lowest);
      release_vector(column_sums, 1, d);
      return 0;
    }
    // Tested only after convergence, so an iteration begun under budget always runs in full.
    if (evaluations >= SIMPLEX_BUDGET) {
      release_vector(column_sums, 1, d);
      return 1;
    }
    evaluations += 2;
    move_simplex(vertices, values, column_sums, d, objective, r, evaluations);
  }
}

float simplex_try(FloatMatrix& vertices, FloatVector& values, FloatVector& column_sums, int d,
                  const Objective& objective, int highest, float factor) {
  FloatVector trial = vector(1, d);
  // column_sums * f1 - vertex * f2 is (1 - factor) * centroid of the others + factor * vertex.
  const float f1 = static_cast<float>((1.0 - static_cast<double>(factor)) / d);
  const float f2 = f1 - factor;
  for (int j = 1; j <= d; ++j) trial[j] = column_sums[j] * f1 - vertices[highest][j] * f2;
  const float value = static_cast<float>(objective(trial));
  if (value < values[highest]) {
    values[highest] = value;
    for (int j = 1; j <= d; ++j) {
      column_sums[j] = (trial[j] - vertices[highest][j]) + column_sums[j];
      vertices[highest][j] = trial[j];
    }
  }
  release_vector(trial, 1, d);
  return value;
}

}  // namespace settle
