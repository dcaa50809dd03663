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
/// of rows 0, 2, ..., 58, in double precision; a weight of 0 contributes 0. When the observations
/// hold a cohort's counts, their multinomial objective instead (multinomial_score).
double exact_score(const ExpectedCurve& curve, const Observations& observations, int real_N);

/// Solves the model at the parameters as they stand, computes the exact curve and scores it.
double exact_objective(ExactRecords& records);

/// exact_objective as a search sees it, with the curve left as it was: the same value wherever
/// that is finite, and a value that is not a number or infinite (which a search counts alike) as
/// soon as the rows so far make it so, without the rest of the curve. Steps 59 on, which the
/// score does not read, are never taken.
double exact_search_objective(ExactRecords& records);

}  // namespace settle
