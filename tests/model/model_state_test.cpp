/*
 * Checks the small functions of the model state on hand-worked values: limiting energy, reading
 * fitness between whole levels, the reward for settling and the letter for a decision.
 */
#include "model/model_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace settle {
namespace {

TEST(ClampEnergy, BoundsToTheEnergyAxis) {
  struct Case {
    double value, want;
  } cases[] = {{25, 20}, {-3, 0},    {20, 20},
               {0, 0},   {7.5, 7.5}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  // NaN compares false with both bounds, so simple range checks could let it through; 0 is wanted.
  for (const Case& c : cases) EXPECT_EQ(clamp_energy(c.value, 0, 20), c.want) << c.value;
}

TEST(InterpFitness, ReadsBetweenNeighbouringLevels) {
  FitnessVector v{};
  for (int i = 0; i <= XMAX; ++i) v[i] = i * i + 1;
  v[0] = 0;
  // The curve is not straight, so wrong weights show: 0.75 * 145 + 0.25 * 170 = 151.25.
  EXPECT_DOUBLE_EQ(interp_fitness(v, 12.25), 0.75 * v[12] + 0.25 * v[13]);
  EXPECT_EQ(interp_fitness(v, 20), v[20]);
  EXPECT_EQ(interp_fitness(v, 0), 0);
}

TEST(SettleReward, RelativeQualityTimesEnergyShare) {
  struct Case {
    const char* name;
    double energy;
    int on_adult;
    double adults, biofilmed, sigma_ad, sigma_bio, want;
  } cases[] = {
      {"adult substrate", 10, 1, 2, 1, 1, 1, 0.5},
      {"biofilmed substrate", 10, 0, 2, 1, 1, 1, 0.25},
      {"energy 0 on adult", 0, 1, 2, 1, 1, 1, 0},
      {"energy 0 on biofilm", 0, 0, 2, 1, 1, 1, 0},
      {"equal qualities, adult", 8, 1, 3, 3, 0.5, 2, 0.5 * 8 / 20},
      {"equal qualities, biofilm", 8, 0, 3, 3, 0.5, 2, 2 * 8.0 / 20},
      {"no quality at all", 10, 1, 0, 0, 1, 1, 0},
      {"no quality at all, biofilm", 10, 0, 0, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    double got =
        settle_reward(c.energy, c.on_adult, XMAX, c.adults, c.biofilmed, c.sigma_ad, c.sigma_bio);
    // The wanted values fit sigma times quality over the larger quality times energy over XMAX: 1
    // * 1/2 * 10/20 = 0.25. With both qualities 0 that ratio would be 0/0, yet 0 is wanted.
    EXPECT_DOUBLE_EQ(got, c.want) << c.name;
    EXPECT_FALSE(std::isnan(got)) << c.name;
  }
}

TEST(DecisionCode, MapsTheComponents) {
  EXPECT_EQ(decision_code(0, 0, 0), 'D');
  EXPECT_EQ(decision_code(1, 0, 0), 'F');
  EXPECT_EQ(decision_code(2, 1, 1), 'E');
  // Swapping the last two components would turn this 'A' into 'B'.
  EXPECT_EQ(decision_code(2, 1, 2), 'A');
  EXPECT_EQ(decision_code(2, 2, 1), 'B');
  EXPECT_EQ(decision_code(2, 2, 2), 'R');
}

}  // namespace
}  // namespace settle
