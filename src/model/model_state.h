#pragma once

#include <array>

namespace settle {

constexpr int TMAX = 60;   // time horizon: rows 0..59 are solved, row 60 is the horizon
constexpr int XMAX = 20;   // top energy level, also the energy scale of the reward
constexpr int XCOLS = 30;  // width of the energy axis; columns 21..29 are never written

// Decision codes, stored in the table as their character values.
constexpr int CODE_DEAD = 'D';
constexpr int CODE_STAY = 'F';
constexpr int CODE_EITHER = 'E';
constexpr int CODE_ADULT_ONLY = 'A';
constexpr int CODE_BIOFILM_ONLY = 'B';
constexpr int CODE_REJECT_BOTH = 'R';

using FitnessVector = std::array<double, XCOLS>;
using DecisionRow = std::array<int, XCOLS>;
using DecisionTable = std::array<DecisionRow, TMAX + 1>;

/// The working state of the dynamic programme; zero-filled at start.
struct ModelState {
  FitnessVector fitness_now{};
  FitnessVector fitness_next{};
  DecisionTable decision_table{};
  int t = 0;
  int x = 0;
  int d1 = 0;  // 0 dead, 1 stay in the plankton, 2 search
  int d2 = 0;  // when searching: 1 settle on adult substrate, 2 reject it
  int d3 = 0;  // when searching: 1 settle on biofilmed substrate, 2 reject it
};

/// Bounds a value to [lo, hi]; a value that is not a number gives lo.
inline double clamp_energy(double value, double lo, double hi) {
  if (value > hi) return hi;
  if (value >= lo) return value;
  return lo;
}

/// Reads `vector` at a real energy in [0, XMAX] by linear interpolation between integer levels.
inline double interp_fitness(const FitnessVector& vector, double energy) {
  int i = static_cast<int>(energy);
  double f = energy - i;
  return (1 - f) * vector[i] + f * vector[i + 1];
}

/// Reward of settling at `energy`; 0 when the better substrate's quality is 0.
inline double settle_reward(double energy, int on_adult, int scale, double adults, double biofilmed,
                            double sigma_ad, double sigma_bio) {
  double best = adults > biofilmed ? adults : biofilmed;
  double denominator = scale * best;
  // Without a substrate of any quality there is nothing to gain by settling.
  if (denominator == 0) return 0;
  if (on_adult != 0) return ((adults * energy) / denominator) * sigma_ad;
  return ((biofilmed * energy) / denominator) * sigma_bio;
}

/// The one-character code of the decision components (d1, d2, d3).
inline int decision_code(int d1, int d2, int d3) {
  if (d1 == 1) return CODE_STAY;
  if (d1 != 2) return CODE_DEAD;
  if (d2 == 1) return d3 == 1 ? CODE_EITHER : CODE_ADULT_ONLY;
  return d3 == 1 ? CODE_BIOFILM_ONLY : CODE_REJECT_BOTH;
}

}  // namespace settle
