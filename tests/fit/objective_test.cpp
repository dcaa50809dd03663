/*
 * Checks the score a fit minimises: log terms weighted by the observed proportions, summed and
 * negated. The fixture puts a start point into fit space as p; an evaluation then changes the
 * shared parameters, generator and tables, so the tests read those as well as the score. Nothing
 * is reset between two evaluations in one test.
 */
#include "fit/objective.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fit/fit_space.h"

namespace settle {
namespace {

// Zero weight has to win over log(0), since 0 * -infinity is NaN and would spoil a whole sum. A
// positive weight on a zero proportion stays -infinity.
TEST(LogTerm, ZeroWeightContributesZero) {
  EXPECT_EQ(log_term(0, 0), 0);
  EXPECT_EQ(log_term(0, 5), -HUGE_VAL);
  EXPECT_EQ(log_term(0.5, 2), 2 * std::log(0.5));
}

// The records of a fit run with the parameters not fitted set to simple values.
struct ObjectiveFixture : ::testing::Test {
  ModelParameters parameters;
  std::unique_ptr<ModelState> model = std::make_unique<ModelState>();
  std::unique_ptr<Cohort> cohort = std::make_unique<Cohort>();
  RandomGenerator generator;
  StatsTables tables;
  Observations observations;
  FloatVector p = vector(1, NPARAM);

  void SetUp() override {
    ASSERT_TRUE(allocate_stats_tables(tables, TMAX + 1));
    seed_generator(generator, 99);
    parameters.adults = 1, parameters.sigma_ad = 1, parameters.sigma_bio = 1;
    parameters.adult_prop = 0.02, parameters.biofilm_prop = 0.03, parameters.real_N = 10;
    ModelParameters start = parameters;
    start.lamda_ad = 0.3, start.lamda_bio = 0.3, start.rho1 = 0.95, start.rho2 = 0.9;
    start.biofilmed = 0.8, start.delta = 1, start.gamma = 0.5, start.cost = 0.6, start.phi = 2;
    start.meanx = 8;
    to_fit_space(p, start);
  }
  void TearDown() override {
    release_vector(p, 1, NPARAM);
    release_stats_tables(tables);
  }
  float evaluate() {
    FitRecords records{parameters, *model, *cohort, generator, tables, observations};
    return neg_log_pseudo_likelihood(p, records);
  }
};

TEST_F(ObjectiveFixture, NoReplicatesGiveProportionsOfZero) {
  parameters.fitmodel = -2;
  EXPECT_EQ(evaluate(), 0.0f);
  // Row 3 now puts a weight of 10 * 0.5 = 5 on log(0), so the negated sum is infinite.
  observations.obs_adult[3] = 0.5;
  EXPECT_EQ(evaluate(), HUGE_VALF);
  EXPECT_EQ(tables.settled[0].n, 0);
}

TEST_F(ObjectiveFixture, ScoresEvenRowsWithTheRoundingOfEachStep) {
  parameters.fitmodel = 3;
  for (int r = 0; r < NOBS; ++r) {
    observations.obs_adult[r] = 0.01f * r;
    observations.obs_bio[r] = 0.015f * r;
  }
  float got = evaluate();
  float want = 0;
  // Observation r is scored against table row 2r, so the last, 29, meets row 58. The casts to
  // float after each term belong to the expected value: a sum kept in double could differ in its
  // last bits and fail the exact comparison.
  for (int r = 0; r < NOBS; ++r) {
    const SettleStats* rows[] = {&tables.ona[2 * r], &tables.onb[2 * r]};
    const float obs[] = {observations.obs_adult[r], observations.obs_bio[r]};
    for (int s = 0; s < 2; ++s) {
      ASSERT_EQ(rows[s]->n, 3);
      float proportion = static_cast<float>(rows[s]->sum / 3 * 0.001);
      want = static_cast<float>(want + std::log(double(proportion)) * (10.0 * obs[s]));
      want = static_cast<float>(want + std::log(1.0 - proportion) * (10.0 * (1.0 - obs[s])));
    }
  }
  EXPECT_EQ(got, -want);
  EXPECT_GT(got, 0);
  EXPECT_EQ(parameters.stdx, 0.1 * parameters.meanx);
  EXPECT_NE(evaluate(), got);  // the random stream runs on
}

TEST_F(ObjectiveFixture, ImmortalReplicatesStopAtRowFiftyNine) {
  parameters.fitmodel = 2, parameters.immortal = 1000, parameters.adult_prop = 0;
  parameters.biofilm_prop = 0;
  evaluate();
  EXPECT_EQ(tables.max_steps_run, TMAX);
  EXPECT_EQ(tables.settled[TMAX - 1].n, 2);
  // This row can be read only because SetUp allocates TMAX + 1 rows.
  EXPECT_EQ(tables.settled[TMAX].n, 0);
}

}  // namespace
}  // namespace settle
