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

// Adds the terms of the observed rows as the curve makes them, and ends the curve at the first
// row that makes the sum infinite or not a number.
class RowScore final : public ExpectedRowSink {
 public:
  RowScore(const Observations& observations, int real_N)
      : observations_(observations), real_N_(real_N) {}
  bool take(std::int64_t t, const ExpectedRow& row) override {
    if (t % 2 != 0) return true;
    add_row_terms(total, row, observations_, static_cast<int>(t / 2), real_N_);
    // a proportion of 0 where larvae were seen to settle: no later row makes the score finite
    return std::isfinite(total);
  }
  double total = 0;

 private:
  const Observations& observations_;
  int real_N_;
};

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
  solve(r);
  if (r.observations.counts) {
    return multinomial_search_score(r.model.decision_table, r.parameters, r.workspace,
                                    *r.observations.counts);
  }
  RowScore score(r.observations, r.parameters.real_N);
  expected_steps(r.model.decision_table, r.parameters, 2 * (NOBS - 1), CurveEnd::AT_LAST_ROW,
                 r.workspace, score);
  return 0.0 - score.total;
}

}  // namespace settle
