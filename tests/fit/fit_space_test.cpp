/*
 * Checks the mapping between model parameters and the point the simplex moves. Probabilities
 * become log(p / (1 - p)) and positive quantities their logarithm, stored in single precision, and
 * the way back also sets stdx from meanx. Values with no finite coordinate must be refused
 * beforehand, which the last test covers.
 */
#include "fit/fit_space.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/test_support.h"

namespace settle {
namespace {

struct FitPoint : ::testing::Test {
  // The point is indexed from 1 to NPARAM, and it must be released with the same bounds.
  FloatVector p = vector(1, NPARAM);
  void TearDown() override { release_vector(p, 1, NPARAM); }
};

ModelParameters typical() {
  ModelParameters m;
  m.lamda_ad = 0.9, m.lamda_bio = 0.5, m.rho1 = 0.95, m.rho2 = 0.1, m.biofilmed = 0.25;
  // stdx is 7, not a tenth of meanx, so that a round trip shows it being replaced.
  m.delta = 1, m.gamma = 0.5, m.cost = 2, m.phi = 3, m.meanx = 10, m.stdx = 7;
  m.adults = 4, m.sigma_ad = 5;
  return m;
}

TEST_F(FitPoint, CoordinatesInTheirOrder) {
  to_fit_space(p, typical());
  // The expected value repeats 1 - 0.9 instead of writing 0.1, because the two differ in double
  // precision.
  EXPECT_EQ(p[1], static_cast<float>(std::log(0.9 / (1 - 0.9))));
  EXPECT_EQ(p[2], 0.0f);
  EXPECT_EQ(p[5], static_cast<float>(std::log(0.25 / 0.75)));
  EXPECT_EQ(p[6], 0.0f);
  EXPECT_EQ(p[7], static_cast<float>(std::log(0.5)));
  EXPECT_EQ(p[8], static_cast<float>(std::log(2.0)));
  EXPECT_EQ(p[9], static_cast<float>(std::log(3.0)));
  EXPECT_EQ(p[10], static_cast<float>(std::log(10.0)));
}

TEST_F(FitPoint, RoundTripWithinSinglePrecisionAndStdxFollowsMeanx) {
  ModelParameters start = typical();
  to_fit_space(p, start);
  ModelParameters back = start;
  from_fit_space(p, back);
  double ModelParameters::*fitted[] = {&ModelParameters::lamda_ad,  &ModelParameters::lamda_bio,
                                       &ModelParameters::rho1,      &ModelParameters::rho2,
                                       &ModelParameters::biofilmed, &ModelParameters::delta,
                                       &ModelParameters::gamma,     &ModelParameters::cost,
                                       &ModelParameters::phi,       &ModelParameters::meanx};
  // The tolerance is relative, since rounding a logarithm to float changes the value by a
  // proportion of itself.
  for (auto field : fitted) EXPECT_NEAR(back.*field, start.*field, 1e-6 * start.*field);
  // 0.5 and 1 both have coordinate 0, which a float holds exactly, so they return without error.
  EXPECT_EQ(back.lamda_bio, 0.5);
  EXPECT_EQ(back.delta, 1.0);
  EXPECT_NEAR(back.stdx, 1.0, 1e-6);
  EXPECT_EQ(back.stdx, 0.1 * back.meanx);
  EXPECT_EQ(back.adults, 4);  // fields that are not fitted keep their values
  EXPECT_EQ(back.sigma_ad, 5);
}

TEST_F(FitPoint, ExtremeCoordinates) {
  for (int k = 1; k <= NPARAM; ++k) p[k] = 40;
  ModelParameters m;
  from_fit_space(p, m);
  // exp(-40) is about 4e-18, too small to change 1 when added to it, so the probability comes back
  // as exactly 1. At -40 the result is tiny but still above 0.
  EXPECT_EQ(m.lamda_ad, 1.0);
  EXPECT_EQ(m.delta, std::exp(40.0));
  for (int k = 1; k <= NPARAM; ++k) p[k] = -40;
  from_fit_space(p, m);
  EXPECT_NEAR(m.lamda_ad, 4.248354255291589e-18, 1e-30);
  EXPECT_GT(m.meanx, 0);
}

// Each case spoils one field of an otherwise fittable set. The last one sets adults to 0, which
// must pass because adults is not fitted.
TEST(CheckFittable, RefusesTheFirstParameterWithoutAFiniteCoordinate) {
  struct Case {
    const char* name;
    double ModelParameters::*field;
    double value;
    const char* want;
  } cases[] = {
      {"probability 0", &ModelParameters::lamda_ad, 0,
       "Cannot fit lamda_ad = 0: it must lie strictly between 0 and 1.\n"},
      {"probability 1", &ModelParameters::rho2, 1,
       "Cannot fit rho2 = 1: it must lie strictly between 0 and 1.\n"},
      {"probability above 1", &ModelParameters::biofilmed, 1.5,
       "Cannot fit biofilmed = 1.5: it must lie strictly between 0 and 1.\n"},
      {"negative probability", &ModelParameters::lamda_bio, -0.2,
       "Cannot fit lamda_bio = -0.2: it must lie strictly between 0 and 1.\n"},
      {"quantity 0", &ModelParameters::cost, 0,
       "Cannot fit cost = 0: it must be greater than 0.\n"},
      {"negative quantity", &ModelParameters::meanx, -3,
       "Cannot fit meanx = -3: it must be greater than 0.\n"},
      {"infinite quantity", &ModelParameters::phi, HUGE_VAL,
       "Cannot fit phi = inf: it must be greater than 0.\n"},
      {"fittable", &ModelParameters::adults, 0, ""},
  };
  for (const Case& c : cases) {
    ModelParameters m = typical();
    m.*c.field = c.value;
    std::FILE* err = std::tmpfile();
    // The check returns true exactly when it prints nothing.
    EXPECT_EQ(check_fittable(m, err), std::string(c.want).empty()) << c.name;
    EXPECT_EQ(testing::contents_of(err), c.want) << c.name;
    std::fclose(err);
  }
  ModelParameters none;  // every fitted field 0: the first in fit-space order is named
  std::FILE* err = std::tmpfile();
  check_fittable(none, err);
  EXPECT_EQ(testing::contents_of(err),
            "Cannot fit lamda_ad = 0: it must lie strictly between 0 and 1.\n");
  std::fclose(err);
}

}  // namespace
}  // namespace settle
