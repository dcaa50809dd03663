#include "fit/objective.h"

#include <cmath>

#include "fit/fit_space.h"
#include "model/backward_induction.h"

namespace settle {

double log_term(double probability, double weight) {
  auto log = [](double x) { return std::log(x); };
  return log_term_by(log, probability, weight);
}

namespace {

// Mean proportion of a cohort settled by the end of the row's step, over the replicates that ran
// it.
float settled_proportion(const SettleStats& row) {
  if (!(row.sum > 0)) return 0.0f;
  return static_cast<float>(row.sum / row.n * 0.001);
}

// Adds the two binomial terms of one observed proportion, rounding the sum after each.
float add_terms(float total, float simulated, float observed, int real_N) {
  double n = real_N;
  total = static_cast<float>(total + log_term(simulated, n * observed));
  total = static_cast<float>(total + log_term(1.0 - simulated, n * (1.0 - observed)));
  return total;
}

}  // namespace

float neg_log_score(const StatsTables& tables, const Observations& observations, int real_N) {
  float total = 0.0f;
  for (int row = 0; row < NOBS; ++row) {
    float pa = settled_proportion(tables.ona[2 * row]);
    total = add_terms(total, pa, observations.obs_adult[row], real_N);
    float pb = settled_proportion(tables.onb[2 * row]);
    total = add_terms(total, pb, observations.obs_bio[row], real_N);
  }
  return -total;
}

float neg_log_pseudo_likelihood(FloatVector p, FitRecords& r) {
  from_fit_space(p, r.parameters);
  return simulated_objective(r);
}

float simulated_objective(FitRecords& r) {
  terminal_fitness(r.model, r.parameters, nullptr);
  solve_backward(r.model, r.parameters, nullptr, nullptr);
  clear_stats_rows(r.tables, TMAX - 1);
  for (int rep = 0; rep < r.parameters.fitmodel; ++rep) {
    init_cohort(r.cohort, r.parameters, r.generator);
    run_cohort(r.cohort, r.parameters, r.model.decision_table, r.generator, r.tables);
  }
  return neg_log_score(r.tables, r.observations, r.parameters.real_N);
}

}  // namespace settle
