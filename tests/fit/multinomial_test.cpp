#include "fit/multinomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fit/exact_objective.h"
#include "fit/observation_counts.h"
#include "model/model_state.h"
#include "sim/cohort.h"
#include "support/model_fixtures.h"

namespace settle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Ten larvae counted at steps 0 and 3 against a curve with 100 settled on adult substrate by step
// 0 and 300 and 200 on each substrate by step 3: cell probabilities 0.1, 0, 0.2, 0.2 and 0.5
// unsettled, counts 2, 0, 1, 3 and 4. The terms are 2 ln(2 / 1), 0 (a count of 0 where p is 0),
// 1 ln(1 / 2), 3 ln(3 / 2) and 4 ln(4 / 5): ln 2 + 3 ln 1.5 + 4 ln 0.8
// = 0.6931471805599453 + 1.2163953243244932 - 0.8925742052568390.
TEST(MultinomialScore, HandComputedFixture) {
  ExpectedCurve curve;
  for (int t = 0; t < TMAX; ++t) {
    // the steps between and after the counted ones must not count
    curve.rows[t].ona = t == 0 ? 100 : t < 3 ? 150 : t == 3 ? 300 : 900;
    curve.rows[t].onb = t < 3 ? 0 : t == 3 ? 200 : 50;
  }
  CohortCounts counts{10, {0, 3}, {2, 1}, {0, 3}, 4};
  const double hand = 0.6931471805599453 + 1.2163953243244932 - 0.8925742052568390;
  EXPECT_NEAR(multinomial_score(curve, counts), hand, 1e-9 * hand);

  const GoodnessOfFit goodness = goodness_of_fit(curve, counts);
  EXPECT_NEAR(goodness.deviance, 2 * hand, 2e-9 * hand);
  EXPECT_EQ(goodness.cells, 4);        // the biofilm cell of step 0 has p = 0
  EXPECT_EQ(goodness.small_cells, 3);  // all but the unsettled cell's 10 x 0.5 = 5
  EXPECT_EQ(deviance_degrees_of_freedom(goodness, 2), 1);

  // a count where the curve has no larva makes the objective infinite
  counts.biofilm[0] = 1;
  counts.unsettled = 3;
  EXPECT_EQ(multinomial_score(curve, counts), INF);
}

TEST(MultinomialScore, ATermIsZeroForNoLarvaeAndInfiniteForLarvaeAtNoProbability) {
  EXPECT_EQ(multinomial_term(0, 10, 0), 0);
  EXPECT_EQ(multinomial_term(0, 10, -1e-12), 0);
  EXPECT_EQ(multinomial_term(0, 10, NAN), 0);
  EXPECT_EQ(multinomial_term(1e-9, 10, 0), INF);
  EXPECT_EQ(multinomial_term(1, 10, -1e-12), INF);
  EXPECT_EQ(multinomial_term(1, 10, NAN), INF);
  EXPECT_EQ(multinomial_term(2.5, 10, 0.25), 0);  // n = N p, not whole
}

// The same objective computed another way: Σ n ln n - N ln N - Σ n ln p over cells built from
// the curve read as a list of cumulative pairs, in long double.
long double independent_score(const ExpectedCurve& curve, const CohortCounts& counts) {
  std::vector<long double> n;
  std::vector<long double> p;
  long double a0 = 0;
  long double b0 = 0;
  for (std::size_t i = 0; i < counts.steps.size(); ++i) {
    const long double a = curve.rows[counts.steps[i]].ona;
    const long double b = curve.rows[counts.steps[i]].onb;
    n.push_back(counts.adult[i]);
    p.push_back((a - a0) / 1000);
    n.push_back(counts.biofilm[i]);
    p.push_back((b - b0) / 1000);
    a0 = a;
    b0 = b;
  }
  n.push_back(counts.unsettled);
  p.push_back(1 - (a0 + b0) / 1000);
  long double total = 0;
  long double larvae = 0;
  for (std::size_t c = 0; c < n.size(); ++c) {
    larvae += n[c];
    if (n[c] == 0) continue;
    if (p[c] <= 0) return INFINITY;
    total += n[c] * std::log(n[c]) - n[c] * std::log(p[c]);
  }
  return total - larvae * std::log(larvae);
}

// A cumulative curve with runs of steps where nothing settles on one substrate, or on neither.
ExpectedCurve random_curve(std::mt19937_64& random) {
  std::uniform_real_distribution<double> share(0, 1);
  ExpectedCurve curve;
  double left = NLARVAE * share(random);  // the larvae that settle by step 59
  double ona = 0;
  double onb = 0;
  for (int t = 0; t < TMAX; ++t) {
    const double step = share(random) < 0.3 ? 0 : left * 0.15 * share(random);
    const double to_adult = share(random) < 0.2 ? 0 : share(random);
    ona += step * to_adult;
    onb += step * (1 - to_adult);
    left -= step;
    curve.rows[t].ona = ona;
    curve.rows[t].onb = onb;
    curve.rows[t].settled = ona + onb;
  }
  return curve;
}

// Counts of a cohort of `larvae` at random increasing steps, drawn near the curve's cells with
// some whole numbers, some zeros and some fractions; only where the curve's cell is positive
// unless `anywhere`.
CohortCounts random_counts(const ExpectedCurve& curve, std::mt19937_64& random, bool anywhere) {
  std::uniform_real_distribution<double> share(0, 1);
  CohortCounts counts;
  counts.larvae = std::round(std::exp(share(random) * std::log(1e6)));
  double a0 = 0;
  double b0 = 0;
  double used = 0;
  auto draw = [&](double probability) {
    if (share(random) < 0.15) return 0.0;
    if (!(probability > 0)) return anywhere ? std::fmin(1.0, counts.larvae - used) : 0.0;
    double count = counts.larvae * probability * (0.5 + share(random));
    if (share(random) < 0.5) count = std::round(count);
    return std::fmin(count, counts.larvae - used);
  };
  for (int t = 0; t < TMAX; ++t) {
    if (share(random) < 0.5 && t != TMAX - 1) continue;
    counts.steps.push_back(t);
    const double adult = draw((curve.rows[t].ona - a0) / NLARVAE);
    used += adult;
    const double biofilm = draw((curve.rows[t].onb - b0) / NLARVAE);
    used += biofilm;
    counts.adult.push_back(adult);
    counts.biofilm.push_back(biofilm);
    a0 = curve.rows[t].ona;
    b0 = curve.rows[t].onb;
  }
  counts.unsettled = counts.larvae - used;
  return counts;
}

TEST(MultinomialScore, AgreesWithAnIndependentComputationOnRandomCurvesAndCounts) {
  std::mt19937_64 random(20261225);
  int infinite = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    const ExpectedCurve curve = random_curve(random);
    const CohortCounts counts = random_counts(curve, random, trial % 10 == 0);
    const double score = multinomial_score(curve, counts);
    const long double reference = independent_score(curve, counts);
    if (std::isinf(reference)) {
      EXPECT_EQ(score, INF) << trial;
      ++infinite;
      continue;
    }
    // Gibbs' inequality: never below 0 beyond rounding
    EXPECT_GE(score, -1e-9 * counts.larvae) << trial;
    EXPECT_NEAR(score, static_cast<double>(reference),
                1e-9 * std::fabs(static_cast<double>(reference)) + 1e-12 * counts.larvae)
        << trial;
  }
  EXPECT_GT(infinite, 50);  // the corner where a count meets p = 0 was drawn
}

// Observations that are the truth's own exact proportions score 0 as counts, of any cohort size,
// through the exact objective and the search's objective alike.
TEST(MultinomialScore, TheExactObjectiveScoresCountsWhenTheObservationsHoldThem) {
  ModelParameters p = testing::worked_example();
  p.real_N = 1000;
  auto model = std::make_unique<ModelState>();
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  Observations observations;
  ExactRecords exact{p, *model, workspace, curve, observations};
  exact_objective(exact);
  for (int r = 0; r < NOBS; ++r) {
    observations.obs_adult[r] = static_cast<float>(curve.rows[2 * r].ona / NLARVAE);
    observations.obs_bio[r] = static_cast<float>(curve.rows[2 * r].onb / NLARVAE);
    observations.line[r] = r + 1;
  }
  CohortCounts counts;
  ASSERT_TRUE(counts_from_proportions(observations, 1e5, "observed.txt", counts, stderr));
  observations.counts = counts;
  const double full = exact_objective(exact);
  EXPECT_EQ(full, multinomial_score(curve, counts));
  EXPECT_EQ(exact_search_objective(exact), full);
  // single-precision proportions: a few thousandths of a larva off in cells that expect far less
  EXPECT_LT(full, 1e-3);

  // moved off the truth, both rise alike
  p.meanx = 7;
  const double off = exact_objective(exact);
  EXPECT_GT(off, 1);
  EXPECT_EQ(exact_search_objective(exact), off);
}

// The search's early end changes no finite value, bit for bit, whatever steps the counts have:
// parameter files around the example, counts at random steps, some that no curve can give.
TEST(MultinomialScore, TheSearchsEarlyEndKeepsEveryFiniteValueBitForBit) {
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> share(0, 1);
  auto model = std::make_unique<ModelState>();
  ExpectedWorkspace workspace;
  int finite = 0;
  int infinite = 0;
  for (int trial = 0; trial < 300; ++trial) {
    ModelParameters p = testing::worked_example();
    p.meanx = 2 + 16 * share(random);
    p.stdx = 0.1 * p.meanx;
    p.delta = 0.2 + 2 * share(random);
    p.gamma = 0.1 + share(random);
    p.lamda_ad = share(random);
    p.immortal = trial % 17 == 0 ? 1 : 0;
    ExpectedCurve curve;
    Observations observations;
    ExactRecords exact{p, *model, workspace, curve, observations};
    exact_objective(exact);
    CohortCounts counts = random_counts(curve, random, trial % 3 == 0);
    // end the counts early on some trials, so the curve the search takes ends before step 59
    if (trial % 2 == 0) {
      const std::size_t keep = 1 + static_cast<std::size_t>(share(random) * counts.steps.size());
      double settled = 0;
      for (std::size_t i = keep; i < counts.steps.size(); ++i) {
        settled += counts.adult[i] + counts.biofilm[i];
      }
      counts.steps.resize(keep);
      counts.adult.resize(keep);
      counts.biofilm.resize(keep);
      counts.unsettled += settled;
    }
    observations.counts = counts;
    const double full = exact_objective(exact);
    const double searched = exact_search_objective(exact);
    if (std::isfinite(full)) {
      EXPECT_EQ(searched, full) << trial;
      ++finite;
    } else {
      EXPECT_FALSE(std::isfinite(searched)) << trial;
      ++infinite;
    }
  }
  EXPECT_GT(finite, 50);
  EXPECT_GT(infinite, 20);
}

}  // namespace
}  // namespace settle
