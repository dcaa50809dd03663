#include "model/model_state.h"

namespace settle {

double clamp_energy(double value, double lo, double hi) {
  if (value > hi) return hi;
  if (value >= lo) return value;
  return lo;
}

double interp_fitness(const FitnessVector& vector, double energy) {
  int i = static_cast<int>(energy);
  double f = energy - i;
  return (1 - f) * vector[i] + f * vector[i + 1];
}

double settle_reward(double energy, int on_adult, int scale, double adults, double biofilmed,
                     double sigma_ad, double sigma_bio) {
  double best = adults > biofilmed ? adults : biofilmed;
  double denominator = scale * best;
  // Without a substrate of any quality there is nothing to gain by settling.
  if (denominator == 0) return 0;
  if (on_adult != 0) return ((adults * energy) / denominator) * sigma_ad;
  return ((biofilmed * energy) / denominator) * sigma_bio;
}

int decision_code(int d1, int d2, int d3) {
  if (d1 == 1) return CODE_STAY;
  if (d1 != 2) return CODE_DEAD;
  if (d2 == 1) return d3 == 1 ? CODE_EITHER : CODE_ADULT_ONLY;
  return d3 == 1 ? CODE_BIOFILM_ONLY : CODE_REJECT_BOTH;
}

}  // namespace settle
