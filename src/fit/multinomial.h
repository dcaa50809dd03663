#pragma once

#include "fit/cohort_counts.h"
#include "sim/expected_settlement.h"

namespace settle {

/// One cell's term n ln(n / (N p)): 0 for a count of 0 whatever p is, infinite for a positive
/// count where p <= 0.
double multinomial_term(double count, double larvae, double probability);

/// The multinomial objective of the counts against the curve: the sum of the cells' terms, with
/// each cell's probability the increment of the curve's cumulative numbers over the cell's
/// steps divided by NLARVAE, and the larvae not settled by the last step as the last cell. It is
/// half the deviance: 0 for a perfect fit, above 0 otherwise.
double multinomial_score(const ExpectedCurve& curve, const CohortCounts& counts);

/// multinomial_score as a search sees it, for the decision table solved at the parameters: the
/// rows are scored as the curve makes them, which ends at the last observation step, or sooner at
/// the first cell that makes the sum infinite or not a number. Wherever it is finite the value is
/// multinomial_score's, bit for bit.
double multinomial_search_score(const DecisionTable& table, const ModelParameters& parameters,
                                ExpectedWorkspace& workspace, const CohortCounts& counts);

/// How well the curve fits the counts, for a chi-square reference.
struct GoodnessOfFit {
  double deviance = 0;  // twice the objective
  int cells = 0;        // cells whose probability is above 0
  int small_cells = 0;  // of those, the cells whose expected count N p is below 5
};

GoodnessOfFit goodness_of_fit(const ExpectedCurve& curve, const CohortCounts& counts);

/// The deviance's degrees of freedom: the cells with p > 0, less one, less the parameters the
/// data determine.
int deviance_degrees_of_freedom(const GoodnessOfFit& goodness, int determined_parameters);

}  // namespace settle
