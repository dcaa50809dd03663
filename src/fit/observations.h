#pragma once

#include <array>
#include <cstdio>

#include "base/parameters.h"
#include "model/model_state.h"
#include "numeric/offset_array.h"
#include "numeric/random_deviates.h"
#include "sim/cohort.h"

namespace settle {

constexpr int NOBS = 30;                 // observation rows; row r stands for time step 2r
constexpr int OBSERVED_LINE_LIMIT = 59;  // longest piece of a line that one read takes

/// Observed cumulative proportions settled on each substrate, rows 0..NOBS-1.
struct Observations {
  std::array<float, NOBS> obs_adult{};
  std::array<float, NOBS> obs_bio{};
};

/// Fills the rows from a stream of lines "adult biofilm"; false when the stream holds no line.
bool read_observed_stream(std::FILE* stream, Observations& observations);

/// Reads "observed.txt" (open_or_exit); false, after one line on `err`, when it holds no line.
bool read_observed(Observations& observations, std::FILE* err);

/// What one evaluation of the objective reads and overwrites.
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

/// Negative log pseudo-likelihood of the observations against the replicates in rows 0, 2, ...,
/// 58 of the tables.
float neg_log_score(const StatsTables& tables, const Observations& observations, int real_N);

/// Negative log pseudo-likelihood of the observations under the parameters at fit point p:
/// solves the model, simulates `fitmodel` replicates and scores rows 0, 2, ..., 58.
float neg_log_pseudo_likelihood(FloatVector p, const FitRecords& records);

}  // namespace settle
