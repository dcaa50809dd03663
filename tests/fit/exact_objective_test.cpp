#include "fit/exact_objective.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "model/model_state.h"
#include "sim/cohort.h"
#include "support/model_fixtures.h"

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

// Observations near the worked example's own curve, so that the scores are finite.
Observations near_the_example() {
  Observations observed;
  for (int row = 0; row < NOBS; ++row) {
    observed.obs_adult[row] = 0.01f * static_cast<float>(row);
    observed.obs_bio[row] = 0.005f * static_cast<float>(row);
  }
  return observed;
}

double searched_and_full(const ModelParameters& p, const Observations& observed, double& full) {
  auto model = std::make_unique<ModelState>();
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  ExactRecords exact{p, *model, workspace, curve, observed};
  full = exact_objective(exact);
  return exact_search_objective(exact);
}

TEST(ExactSearchObjective, EqualsTheFullObjectiveBitForBitWhereItIsFinite) {
  const Observations observed = near_the_example();
  ModelParameters example = testing::worked_example();
  example.real_N = 1000;
  ModelParameters low_energy = example;
  low_energy.meanx = 3;
  ModelParameters dear_search = example;
  dear_search.gamma = 1.4;
  ModelParameters immortal = example;
  immortal.immortal = 1;
  const std::pair<const char*, ModelParameters> cases[] = {{"worked example", example},
                                                           {"low energy", low_energy},
                                                           {"dear search", dear_search},
                                                           {"immortal", immortal}};
  for (const auto& [name, p] : cases) {
    double full = 0;
    const double searched = searched_and_full(p, observed, full);
    ASSERT_TRUE(std::isfinite(full)) << name;
    EXPECT_EQ(std::memcmp(&searched, &full, sizeof full), 0)
        << name << ": " << searched << " against " << full;
  }
}

TEST(ExactSearchObjective, IsNotFiniteWhereTheFullObjectiveIsNot) {
  ModelParameters p = testing::worked_example();
  p.biofilm_prop = 0;  // nothing ever settles on biofilmed substrate
  p.real_N = 1000;
  for (const int row : {0, 29}) {
    Observations observed = near_the_example();
    observed.obs_bio.fill(0.0f);
    observed.obs_bio[row] = 0.5f;
    double full = 0;
    const double searched = searched_and_full(p, observed, full);
    EXPECT_FALSE(std::isfinite(full)) << "row " << row;
    EXPECT_FALSE(std::isfinite(searched)) << "row " << row;
  }
}

}  // namespace
}  // namespace settle
