#pragma once

#include <cstdint>

#include "base/parameters.h"
#include "model/model_state.h"

namespace settle {

/// The last step of a run's replicates: `immortal` when it is 1 or more, otherwise TMAX (in
/// immortal mode a replicate records rows 0 to it; outside immortal mode it stops after TMAX
/// steps).
inline int horizon_of(const ModelParameters& parameters) {
  return parameters.immortal >= 1 ? parameters.immortal : TMAX;
}

/// The last row that a replicate may record: TMAX - 1, or horizon_of in immortal mode.
inline std::int64_t last_recorded_row(const ModelParameters& parameters) {
  return parameters.immortal == 0 ? TMAX - 1 : horizon_of(parameters);
}

}  // namespace settle
