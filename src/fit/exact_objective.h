#pragma once

#include "base/parameters.h"
#include "fit/observations.h"
#include "model/model_state.h"
#include "sim/expected_settlement.h"

namespace settle {

/// What one evaluation of the exact objective reads (the parameters, the observations) and
/// overwrites (the model, the workspace and the curve).
struct ExactRecords {
  const ModelParameters& parameters;
  ModelState& model;
  ExpectedWorkspace& workspace;
  ExpectedCurve& curve;
  const Observations& observations;
};

/// Negative log pseudo-likelihood of the observations against the exact expected proportions
/// of rows 0, 2, ..., 58, in double precision; a weight of 0 contributes 0.
double exact_score(const ExpectedCurve& curve, const Observations& observations, int real_N);

/// Solves the model at the parameters as they stand, computes the exact curve and scores it.
double exact_objective(ExactRecords& records);

}  // namespace settle
