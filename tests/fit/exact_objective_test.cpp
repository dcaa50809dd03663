#include "fit/exact_objective.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/parameter_keys.h"
#include "fit/fit_space.h"
#include "fit/search_space.h"
#include "model/model_state.h"
#include "sim/cohort.h"
#include "support/model_fixtures.h"
#include "support/plain_curve.h"
#include "support/test_support.h"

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

// The example fit's parameters at points of its search: every tenth of the points that the global
// fit of examples/fit.ini visits first (bench/search_points.txt, the fitted values in the order of
// their coordinates), and as many again drawn over the whole of the default bounds, log-uniform
// for the positive quantities; stdx tied to meanx as the fit ties it.
std::vector<ModelParameters> search_points() {
  const ModelParameters base =
      testing::parameters_from(testing::read_file(SETTLE_SOURCE_DIR "/examples/fit.ini"));
  std::vector<ModelParameters> points;
  const std::vector<std::string> lines =
      testing::lines_of(testing::read_file(SETTLE_SOURCE_DIR "/bench/search_points.txt"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i][0] == '#' || i % 10 != 3) continue;
    ModelParameters p = base;
    const char* at = lines[i].c_str();
    for (int k = 1; k <= NFITTED; ++k) {
      char* end = nullptr;
      p.*fitted_key(k).real_field = std::strtod(at, &end);
      at = end;
    }
    tie_stdx_to_meanx(p);
    points.push_back(p);
  }
  const FitBounds bounds = default_fit_bounds();
  std::mt19937_64 random(22);
  std::uniform_real_distribution<double> share(0, 1);
  for (std::size_t n = points.size(), i = 0; i < n; ++i) {
    ModelParameters p = base;
    for (int k = 1; k <= NFITTED; ++k) {
      const ParameterKey& key = fitted_key(k);
      const double low = bounds.lower[k];
      const double high = bounds.upper[k];
      p.*key.real_field = key.fit_scale == FitScale::PROBABILITY
                              ? low + (high - low) * share(random)
                              : low * std::pow(high / low, share(random));
    }
    tie_stdx_to_meanx(p);
    points.push_back(p);
  }
  return points;
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Both objectives at the search's points are the formula's score of the plain curve
// (support/plain_curve.h) to the bit, wherever it is finite, and not finite wherever it is not; the
// full objective's curve is the plain curve's rows. One model and one workspace serve every point,
// as in a search.
TEST(ExactSearchObjective, IsThePlainScoreOfThePlainCurveBitForBit) {
  Observations observed;
  std::FILE* in = std::fopen(SETTLE_SOURCE_DIR "/examples/observed.txt", "r");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(read_observed_stream(in, observed));
  std::fclose(in);
  const std::vector<ModelParameters> points = search_points();
  ASSERT_GE(points.size(), 4000u);
  auto model = std::make_unique<ModelState>();
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  ModelParameters p;
  ExactRecords exact{p, *model, workspace, curve, observed};
  int finite = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    p = points[i];
    const double searched = exact_search_objective(exact);
    const double full = exact_objective(exact);
    const testing::PlainCurve plain = testing::plain_curve(model->decision_table, p, TMAX);
    const double want = testing::plain_exact_score(plain.rows, observed, p.real_N);
    if (std::isfinite(want)) {
      ++finite;
      EXPECT_TRUE(same_bits(searched, want) && same_bits(full, want))
          << "point " << i << ": searched " << searched << ", full " << full << ", plain " << want;
    } else {
      EXPECT_FALSE(std::isfinite(searched) || std::isfinite(full)) << "point " << i;
    }
    for (int t = 0; t < TMAX; ++t) {
      const ExpectedRow& a = curve.rows[t];
      const ExpectedRow& b = plain.rows[t];
      if (same_bits(a.settled, b.settled) && same_bits(a.ona, b.ona) && same_bits(a.onb, b.onb)) {
        continue;
      }
      ADD_FAILURE() << "point " << i << " step " << t;
      break;
    }
  }
  EXPECT_GT(finite, static_cast<int>(points.size() / 2));
}

}  // namespace
}  // namespace settle
