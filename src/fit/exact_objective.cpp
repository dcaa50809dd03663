#include "fit/exact_objective.h"

#include "fit/objective.h"
#include "model/backward_induction.h"
#include "sim/cohort.h"

namespace settle {

namespace {

double binomial_terms(double expected, double observed, int real_N) {
  const double n = real_N;
  return log_term(expected, n * observed) + log_term(1 - expected, n * (1 - observed));
}

}  // namespace

double exact_score(const ExpectedCurve& curve, const Observations& observations, int real_N) {
  double total = 0;
  for (int row = 0; row < NOBS; ++row) {
    const ExpectedRow& step = curve.rows[2 * row];
    total += binomial_terms(step.ona / NLARVAE, observations.obs_adult[row], real_N);
    total += binomial_terms(step.onb / NLARVAE, observations.obs_bio[row], real_N);
  }
  return 0.0 - total;  // a perfect score is +0, not -0
}

double exact_objective(ExactRecords& r) {
  terminal_fitness(r.model, r.parameters, nullptr);
  solve_backward(r.model, r.parameters, nullptr, nullptr);
  expected_curve(r.model.decision_table, r.parameters, r.workspace, r.curve);
  return exact_score(r.curve, r.observations, r.parameters.real_N);
}

}  // namespace settle
