#include "fit/exact_objective.h"

#include <cmath>

#include "fit/multinomial.h"
#include "fit/objective.h"
#include "model/backward_induction.h"
#include "sim/cohort.h"

namespace settle {

namespace {

double binomial_terms(double expected, double observed, int real_N) {
  const double n = real_N;
  return log_term(expected, n * observed) + log_term(1 - expected, n * (1 - observed));
}

// Adds the log-likelihood terms of observation row `row` against the curve's row after step
// 2 * row, adult substrate first.
void add_row_terms(double& total, const ExpectedRow& step, const Observations& observations,
                   int row, int real_N) {
  total += binomial_terms(step.ona / NLARVAE, observations.obs_adult[row], real_N);
  total += binomial_terms(step.onb / NLARVAE, observations.obs_bio[row], real_N);
}

void solve(ExactRecords& r) {
  terminal_fitness(r.model, r.parameters, nullptr);
  solve_backward(r.model, r.parameters, nullptr, nullptr);
}

}  // namespace

double exact_score(const ExpectedCurve& curve, const Observations& observations, int real_N) {
  if (observations.counts) return multinomial_score(curve, *observations.counts);
  double total = 0;
  for (int row = 0; row < NOBS; ++row) {
    add_row_terms(total, curve.rows[2 * row], observations, row, real_N);
  }
  return 0.0 - total;  // a perfect score is +0, not -0
}

double exact_objective(ExactRecords& r) {
  solve(r);
  expected_curve(r.model.decision_table, r.parameters, r.workspace, r.curve);
  return exact_score(r.curve, r.observations, r.parameters.real_N);
}

double exact_search_objective(ExactRecords& r) {
  if (r.observations.counts) {
    // the cells may end at any step, so the curve is taken whole
    ExpectedCurve curve;
    ExactRecords whole{r.parameters, r.model, r.workspace, curve, r.observations};
    return exact_objective(whole);
  }
  solve(r);
  const ModelParameters& p = r.parameters;
  start_expected(r.workspace, p);
  set_dropping(r.workspace, r.model.decision_table, p);
  double total = 0;
  for (int t = 0; t <= 2 * (NOBS - 1); ++t) {
    const ExpectedRow step =
        step_expected(r.workspace, row_of_step(r.model.decision_table, p, t), p);
    if (t % 2 != 0) continue;
    add_row_terms(total, step, r.observations, t / 2, p.real_N);
    // a proportion of 0 where larvae were seen to settle: no later row makes the score finite
    if (!std::isfinite(total)) break;
  }
  return 0.0 - total;
}

}  // namespace settle
