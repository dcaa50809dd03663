#pragma once

#include <cstddef>
#include <vector>

#include "base/parameters.h"
#include "fit/observations.h"
#include "model/model_state.h"
#include "sim/expected_settlement.h"

namespace settle::testing {

/// The exact curve by the plainest steps that give the same doubles: a list of intervals, each
/// carrying its own start energies and tails, cut afresh at every boundary where the rules of
/// neighbouring columns differ, every share added to the step's sums in the intervals' order.
/// The curve's rows are bound to this arithmetic bit for bit; its speed is not.
struct PlainCurve {
  std::vector<ExpectedRow> rows;
  std::size_t most_intervals = 0;
};

/// Rows 0..rows-1 under `table` (row 0 at every step in immortal mode).
PlainCurve plain_curve(const DecisionTable& table, const ModelParameters& parameters, int rows);

/// The exact fit's pseudo-likelihood objective by its formula over rows 0, 2, ..., 58 of `rows`:
/// at each row, adult substrate then biofilmed, the binomial pair w ln p + w' ln(1 - p) (a term
/// whose weight w = real_N * observed is 0 counts 0) added to the sum in that order, and the sum
/// negated.
double plain_exact_score(const std::vector<ExpectedRow>& rows, const Observations& observations,
                         int real_N);

}  // namespace settle::testing
