#pragma once

#include <array>
#include <cstddef>

#include "model/model_state.h"

// The silent solve's terms and its steps on each processor path, shared by the plain path
// (backward_induction.cpp) and the vector paths (silent_solve_vector.cpp); no other file uses them.

namespace settle {

// Levels 0..XMAX and the cell above the top, which a read at the top energy weighs by 0.
using StepFitness = std::array<double, XMAX + 2>;
using LevelCells = std::array<std::ptrdiff_t, XMAX + 1>;
using LevelValues = std::array<double, XMAX + 1>;

// Where each level reads the next step's fitness and with what weights; the same at every step.
// Cells and weights are those interp_fitness works out, so a read gives its bits.
struct FitnessReadings {
  LevelCells cell{};
  LevelValues low{};   // weight of the cell
  LevelValues high{};  // weight of the cell above
};

// Everything the steps of a silent solve read, level by level in arrays of their own.
struct SilentTerms {
  FitnessReadings search;
  FitnessReadings stay;
  LevelValues reward_adult{};
  LevelValues reward_biofilm{};
  double lamda_ad = 0;
  double lamda_bio = 0;
  double rho1 = 0;
  double no_encounter = 0;     // 1 - (lamda_ad + lamda_bio), summed first as decide_level does
  double search_survival = 0;  // rho1 * rho2
};

// The search codes by whether the adult and the biofilmed substrate are taken.
constexpr int SEARCH_CODES[2][2] = {{CODE_REJECT_BOTH, CODE_BIOFILM_ONLY},
                                    {CODE_ADULT_ONLY, CODE_EITHER}};

// The steps TMAX-1..0 of a silent solve: rows TMAX-1..0 of `table` from the horizon fitness in
// `fitness`, which then holds the fitness at step 0. The horizon's cell above the top is read at
// the first step; later steps read `above_top` there. Each gives the plain path's bits.
void silent_steps_avx2(const SilentTerms& terms, StepFitness& fitness, double above_top,
                       DecisionTable& table);
void silent_steps_avx512(const SilentTerms& terms, StepFitness& fitness, double above_top,
                         DecisionTable& table);

}  // namespace settle
