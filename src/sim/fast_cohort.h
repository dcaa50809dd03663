#pragma once

#include <cstdint>
#include <span>

#include "base/parameters.h"
#include "model/model_state.h"
#include "numeric/random_deviates.h"
#include "sim/cohort.h"

namespace settle {

/// Fills `out` with the deviates that out.size() calls of uniform_deviate would return, and leaves
/// the generator as those calls would.
void uniform_deviates_fast(RandomGenerator& generator, std::span<float> out);

/// The smallest table word whose deviate is not below `probability`, or 2^31 when every word's
/// is: a draw is below the probability exactly when the word it takes is below this threshold.
std::uint32_t band_threshold(double probability);

/// init_cohort_reference with the same draws, the same energies and the same spare left behind.
void init_cohort_fast(Cohort& cohort, const ModelParameters& parameters,
                      RandomGenerator& generator);

/// run_cohort_reference with the same draws, the same cohort records (record 0 included), the same
/// tables and the same max_steps_run.
void run_cohort_fast(Cohort& cohort, const ModelParameters& parameters, const DecisionTable& table,
                     RandomGenerator& generator, StatsTables& tables);

}  // namespace settle
