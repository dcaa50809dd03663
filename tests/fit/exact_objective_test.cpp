#include "fit/exact_objective.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/cohort.h"

namespace settle {
namespace {

// Half the cohort settled on adult substrate and none on biofilmed substrate at every even step,
// against observed proportions of 0.25 and 0 with real_N 4. Each row adds
// 4 (0.25 ln 0.5 + 0.75 ln 0.5) = 4 ln 0.5 for adult substrate and 0 ln 0 + 4 ln 1 = 0 for
// biofilmed substrate, so the objective is -120 ln 0.5 = 120 ln 2.
TEST(ExactScore, HandComputedValueOnThirtyEqualRows) {
  ExpectedCurve curve;
  for (int t = 0; t < TMAX; ++t) {
    // the odd steps are never read: a value there that counted would change the score
    curve.rows[t].ona = t % 2 == 0 ? NLARVAE / 2.0 : NLARVAE;
    curve.rows[t].onb = t % 2 == 0 ? 0 : NLARVAE / 3.0;
  }
  Observations observed;
  observed.obs_adult.fill(0.25f);
  observed.obs_bio.fill(0.0f);
  EXPECT_NEAR(exact_score(curve, observed, 4), 120 * std::log(2.0), 1e-12);
  // an observed settlement where the curve has none cannot happen: an infinite objective
  observed.obs_bio[29] = 0.5f;
  EXPECT_EQ(exact_score(curve, observed, 4), std::numeric_limits<double>::infinity());
}

TEST(ExactScore, PerfectFitOfNothingSettledScoresPlusZero) {
  ExpectedCurve curve;
  Observations observed;
  const double score = exact_score(curve, observed, 1000);
  EXPECT_EQ(score, 0);
  EXPECT_FALSE(std::signbit(score));
}

}  // namespace
}  // namespace settle
