#pragma once

#include <cstddef>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "model/model_state.h"

namespace settle {

/// The column of the decision table that a larva's energy reads, with XCOLS for the energies off
/// the right of the table: the floor of the energy, and column 0 below 1 and for NaN. Written
/// without the processor's intrinsics, so that every machine can check the path it runs against
/// it.
inline std::size_t rule_column_portable(double energy) {
  if (!(energy >= 1)) return 0;
  if (energy >= XCOLS) return XCOLS;
  return static_cast<std::size_t>(energy);  // truncation is the floor of a positive value
}

/// The same, clamped to [0, XCOLS] without branches where the processor allows: the energies
/// make the branches hard to foresee, and the cohort's steps and the exact curve read a column
/// for every larva or interval and step. The index is converted in one instruction, straight
/// to the width that addresses the rules: a narrower one costs the cohort's step a sign extension
/// between the energy and the rule it reads.
inline std::size_t rule_column(double energy) {
#if defined(__x86_64__)
  // the processor's max takes its second operand when the first is NaN
  const __m128d at_least_0 = _mm_max_sd(_mm_set_sd(energy), _mm_setzero_pd());
  const __m128d clamped = _mm_min_sd(at_least_0, _mm_set_sd(static_cast<double>(XCOLS)));
  // truncation is the floor of a value not below 0
  return static_cast<std::size_t>(_mm_cvttsd_si64(clamped));
#else
  return rule_column_portable(energy);
#endif
}

}  // namespace settle
