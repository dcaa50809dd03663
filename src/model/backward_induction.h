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

/// The ways a silent solve can run: the plain steps, and the same steps in vector registers of
/// four or eight levels, each giving the plain path's results to the bit.
enum class SolvePath { PLAIN, AVX2, AVX512 };

/// The path a silent solve takes on a processor with these instruction sets: the widest.
SolvePath solve_path_for(bool has_avx512, bool has_avx2);

/// Whether this processor has the instruction sets of `path`.
bool can_run(SolvePath path);

/// The path a silent solve takes on this processor.
SolvePath machine_solve_path();

/// solve_backward without a report stream, on `path`, which this processor must be able to run.
void solve_silent_on(SolvePath path, ModelState& state, const ModelParameters& parameters);

}  // namespace settle
