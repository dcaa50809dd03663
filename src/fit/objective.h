#pragma once

#include "base/parameters.h"
#include "fit/observations.h"
#include "model/model_state.h"
#include "numeric/offset_array.h"
#include "numeric/random_deviates.h"
#include "sim/cohort.h"

namespace settle {

/// What one evaluation of the objective reads (the observations) and overwrites (the rest).
struct FitRecords {
  ModelParameters& parameters;
  ModelState& model;
  Cohort& cohort;
  RandomGenerator& generator;
  StatsTables& tables;
  const Observations& observations;
};

/// The pseudo-likelihood term weight * ln(probability); a weight of 0 contributes 0 even where
/// the logarithm is infinite.
double log_term(double probability, double weight);

/// log_term with the logarithm taken by `log`, a callable that gives std::log's value.
template <class Log>
double log_term_by(Log& log, double probability, double weight) {
  if (weight == 0) return 0;
  return log(probability) * weight;
}

/// Negative log pseudo-likelihood of the observations against the replicates in rows 0, 2, ...,
/// 58 of the tables.
float neg_log_score(const StatsTables& tables, const Observations& observations, int real_N);

/// The objective at the parameters as they stand: solves the model, simulates `fitmodel`
/// replicates into the tables and scores rows 0, 2, ..., 58.
float simulated_objective(FitRecords& records);

/// Negative log pseudo-likelihood of the observations under the parameters at fit point p:
/// sets the fitted parameters (and stdx) from p, solves the model, simulates `fitmodel` replicates
/// into the tables and scores rows 0, 2, ..., 58. The parameters are left at p.
float neg_log_pseudo_likelihood(FloatVector p, FitRecords& records);

}  // namespace settle
