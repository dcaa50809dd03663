#pragma once

#include "base/parameters.h"
#include "model/model_state.h"

namespace settle::testing {

/// The decision model of examples/default.ini with a wider spread of initial energies (stdx 2).
ModelParameters worked_example();

/// The decision table that backward induction solves for `parameters`.
DecisionTable solved_table(const ModelParameters& parameters);

}  // namespace settle::testing
