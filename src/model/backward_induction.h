#pragma once

#include <cstdio>

#include "base/parameters.h"
#include "model/model_state.h"

namespace settle {

/// Fills fitness_next with the horizon fitness and row TMAX of the table, clears fitness_now;
/// writes the horizon block to `report` when it is not null.
void terminal_fitness(ModelState& state, const ModelParameters& parameters, std::FILE* report);

/// Solves the cell at energy level state.x from fitness_next: sets d1, d2, d3 and fitness_now[x].
void decide_state(ModelState& state, const ModelParameters& parameters);

/// Solves rows TMAX-1..0 from the horizon fitness; with a report stream, writes one block per
/// step to it and a progress line per step to `progress`; without one, writes nothing and leaves
/// every field of the state as the reported pass does, to the bit.
void solve_backward(ModelState& state, const ModelParameters& parameters, std::FILE* report,
                    std::FILE* progress);

}  // namespace settle
