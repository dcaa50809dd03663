#include "model/model_state.h"

namespace settle {

double settle_reward(double energy, int on_adult, int scale, double adults, double biofilmed,
                     double sigma_ad, double sigma_bio) {
  double best = adults > biofilmed ? adults : biofilmed;
  double denominator = scale * best;
  // Without a substrate of any quality there is nothing to gain by settling.
  if (denominator == 0) return 0;
  if (on_adult != 0) return ((adults * energy) / denominator) * sigma_ad;
  return ((biofilmed * energy) / denominator) * sigma_bio;
}

}  // namespace settle
