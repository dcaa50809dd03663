#include "fit/observations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "fit/fit_space.h"
#include "support/test_support.h"

namespace settle {
namespace {

Observations observations_from(const std::string& text, bool* any_line = nullptr) {
  Observations obs;
  std::FILE* stream = testing::stream_with(text);
  bool got = read_observed_stream(stream, obs);
  std::fclose(stream);
  if (any_line != nullptr) *any_line = got;
  return obs;
}

// Lines "0.0r 0.5" for r = 0..count-1.
std::string numbered_lines(int count, const char* line_end = "\n") {
  std::string text;
  for (int r = 0; r < count; ++r) {
    text += "0.0" + std::to_string(r % 10) + " 0." + std::to_string(r) + line_end;
  }
  return text;
}

TEST(ReadObserved, LinesFillTheRowsInOrder) {
  struct Case {
    const char* name;
    int lines;
    int repeated_from;  // rows from here on repeat the last line read
  } cases[] = {{"30 lines", 30, 30},
               {"31 lines: the last is ignored", 31, 30},
               {"29 lines: row 29 repeats row 28", 29, 29},
               {"one line", 1, 1}};
  for (const Case& c : cases) {
    Observations obs = observations_from(numbered_lines(c.lines));
    for (int r = 0; r < NOBS; ++r) {
      int line = r < c.repeated_from ? r : c.repeated_from - 1;
      EXPECT_EQ(obs.obs_adult[r], std::stof("0.0" + std::to_string(line % 10))) << c.name << r;
      EXPECT_EQ(obs.obs_bio[r], std::stof("0." + std::to_string(line))) << c.name << r;
    }
  }
}

TEST(ReadObserved, LineEndsAndOddLines) {
  Observations lf = observations_from(numbered_lines(30));
  Observations crlf = observations_from(numbered_lines(30, "\r\n"));
  EXPECT_EQ(lf.obs_adult, crlf.obs_adult);
  EXPECT_EQ(lf.obs_bio, crlf.obs_bio);

  Observations odd = observations_from(
      "0.5\n"                                 // a single number: biofilm stays 0
      "x 0.3\n"                               // first number does not scan: neither is set
      "0.25 0.75 trailing words\n"            // text after the second number is ignored
      + std::string(57, ' ') + "0.125 0.5\n"  // over-long: 59 characters, then the rest
      + "nan inf\n"                           // not decimal numbers
      + "0.1 0.2");                           // a last line without a newline
  EXPECT_EQ(odd.obs_adult[0], 0.5f);
  EXPECT_EQ(odd.obs_bio[0], 0.0f);
  EXPECT_EQ(odd.obs_adult[1], 0.0f);
  EXPECT_EQ(odd.obs_bio[1], 0.0f);
  EXPECT_EQ(odd.obs_adult[2], 0.25f);
  EXPECT_EQ(odd.obs_bio[2], 0.75f);
  EXPECT_EQ(odd.obs_adult[3], 0.0f);    // 57 blanks and "0." scan as 0
  EXPECT_EQ(odd.obs_adult[4], 125.0f);  // the rest of the line, "125 0.5"
  EXPECT_EQ(odd.obs_bio[4], 0.5f);
  EXPECT_EQ(odd.obs_adult[5], 0.0f);
  EXPECT_EQ(odd.obs_adult[6], 0.1f);
  EXPECT_EQ(odd.obs_bio[29], 0.2f);
}

TEST(ReadObserved, EmptyFileHasNoObservations) {
  bool any_line = true;
  observations_from("", &any_line);
  EXPECT_FALSE(any_line);
  observations_from("\n", &any_line);
  EXPECT_TRUE(any_line);
}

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
    return neg_log_pseudo_likelihood(
        p, {parameters, *model, *cohort, generator, tables, observations});
  }
};

TEST_F(ObjectiveFixture, NoReplicatesGiveProportionsOfZero) {
  parameters.fitmodel = -2;
  EXPECT_EQ(evaluate(), 0.0f);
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
  EXPECT_EQ(tables.settled[TMAX].n, 0);
}

}  // namespace
}  // namespace settle
