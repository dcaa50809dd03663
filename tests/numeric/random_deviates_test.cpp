#include "numeric/random_deviates.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace settle {
namespace {

constexpr std::int32_t INT32_LOWEST = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t INT32_HIGHEST = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t TABLE_DIVISOR = 67108864;
constexpr double SCALE = 1.0 / 2147483647.0;
// 1 - 1.2e-7 rounds to two single-precision steps below 1, so no deviate rounds up to 1.
const float CAP = 1.0f - 0x1p-23f;

std::int32_t steps_from(std::int32_t s, int n) {
  for (int i = 0; i < n; ++i) s = minimal_standard_step(s);
  return s;
}

RandomGenerator unfilled(std::int32_t seed) {
  RandomGenerator g;
  g.random_seed = seed;
  return g;
}

std::vector<float> draw_uniform(RandomGenerator& g, int n) {
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(uniform_deviate(g));
  return out;
}

std::vector<float> draw_gauss(RandomGenerator& g, int n) {
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(gauss_deviate(g));
  return out;
}

void expect_same_uniform_state(const RandomGenerator& got, const RandomGenerator& want) {
  EXPECT_EQ(got.random_seed, want.random_seed);
  EXPECT_EQ(got.shuffle_out, want.shuffle_out);
  EXPECT_EQ(got.shuffle_table, want.shuffle_table);
}

TEST(MinimalStandardStep, TenThousandStepsFromOneReachTheCheckValue) {
  EXPECT_EQ(steps_from(1, 10000), 1043618065);
}

TEST(MinimalStandardStep, AgreesWithWideArithmeticAcrossTheRange) {
  // States around the multiples of the factorisation's quotient and at both ends of the range,
  // where a wrong split or a missed wrap-around shows first.
  const std::int32_t states[] = {1,          2,          16806,     16807,      127772,
                                 127773,     127774,     255546,    1043618065, 1073741823,
                                 2147352371, 2147483645, 2147483646};
  for (const std::int32_t s : states) {
    const std::int64_t want = static_cast<std::int64_t>(s) * 16807 % 2147483647;
    EXPECT_EQ(minimal_standard_step(s), want) << "state " << s;
  }
}

TEST(UniformDeviate, FirstDrawFillsTheTableBackwardsAfterEightDiscardedSteps) {
  std::array<std::int32_t, 32> table{};
  std::int32_t s = 1;
  for (int step = 1; step <= 40; ++step) {
    s = minimal_standard_step(s);
    if (step >= 9) table[static_cast<std::size_t>(40 - step)] = s;
  }
  const std::int32_t state40 = s;
  const auto j = static_cast<std::size_t>(state40 / TABLE_DIVISOR);
  const std::int32_t state41 = minimal_standard_step(state40);

  RandomGenerator g = unfilled(-1);
  EXPECT_EQ(uniform_deviate(g), static_cast<float>(table[j] * SCALE));
  EXPECT_EQ(g.random_seed, state41);
  EXPECT_EQ(g.shuffle_out, table[j]);
  std::array<std::int32_t, 32> want_table = table;
  want_table[j] = state41;
  EXPECT_EQ(g.shuffle_table, want_table);
}

TEST(UniformDeviate, UnfilledGeneratorStartsFromTheMagnitudeOfANegativeWordElseFromOne) {
  struct Case {
    const char* name;
    std::int32_t seed;
    std::int32_t start;
  };
  const Case cases[] = {
      {"minus one", -1, 1},
      {"zero", 0, 1},
      {"positive five", 5, 1},
      {"largest positive", INT32_HIGHEST, 1},
      {"most negative", INT32_LOWEST, 1},
      {"minus the modulus, congruent to zero", -2147483647, 1},
      {"minus five", -5, 5},
      {"largest magnitude that is a state", -2147483646, 2147483646},
  };
  RandomGenerator reference = unfilled(-1);
  const std::vector<float> from_one = draw_uniform(reference, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandomGenerator g = unfilled(c.seed);
    const std::vector<float> got = draw_uniform(g, 200);
    // 40 steps fill the table, one more gives the first draw, and each later draw takes one.
    EXPECT_EQ(g.random_seed, steps_from(c.start, 240));
    if (c.start == 1) {
      EXPECT_EQ(got, from_one);
    } else {
      EXPECT_NE(got, from_one);
    }
  }
}

TEST(UniformDeviate, FilledGeneratorContinuesFromAPositiveWordAndRefillsFromAnyOther) {
  struct Case {
    const char* name;
    std::int32_t word;
  };
  const Case refills[] = {{"negative", -777}, {"zero", 0}, {"most negative", INT32_LOWEST}};
  for (const Case& c : refills) {
    SCOPED_TRACE(c.name);
    RandomGenerator g = unfilled(-1);
    draw_uniform(g, 10);
    g.random_seed = c.word;
    RandomGenerator fresh = unfilled(c.word);
    EXPECT_EQ(draw_uniform(g, 100), draw_uniform(fresh, 100));
    expect_same_uniform_state(g, fresh);
  }

  RandomGenerator g = unfilled(-1);
  draw_uniform(g, 10);
  g.random_seed = 777;
  const RandomGenerator before = g;
  const auto j = static_cast<std::size_t>(before.shuffle_out / TABLE_DIVISOR);
  EXPECT_EQ(uniform_deviate(g), static_cast<float>(before.shuffle_table[j] * SCALE));
  RandomGenerator want = before;
  want.random_seed = minimal_standard_step(777);
  want.shuffle_out = before.shuffle_table[j];
  want.shuffle_table[j] = want.random_seed;
  expect_same_uniform_state(g, want);
}

TEST(UniformDeviate, ResultStaysWithinTheSmallestWordAndTheCap) {
  // With the table filled, the next draw returns the entry that shuffle_out points at, so writing
  // that entry forces the word that is scaled.
  struct Case {
    const char* name;
    std::int32_t word;
    float want;
  };
  const Case cases[] = {
      {"largest state, which would round to 1", 2147483646, CAP},
      {"would round to the float just below 1", 2147483497, CAP},
      {"smallest state", 1, static_cast<float>(1.0 / 2147483647.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandomGenerator g = unfilled(-1);
    uniform_deviate(g);
    g.shuffle_table[static_cast<std::size_t>(g.shuffle_out / TABLE_DIVISOR)] = c.word;
    const float got = uniform_deviate(g);
    EXPECT_EQ(got, c.want);
    EXPECT_LT(got, 1.0f);
  }
}

TEST(SeedGenerator, NegatesTheClockIntoTheStateWordAndDrawsOnce) {
  struct Case {
    const char* name;
    std::int64_t clock_seconds;
    std::int32_t word;
  };
  const Case cases[] = {
      {"zero", 0, 0},
      {"one", 1, -1},
      {"a recent clock", 1700000000, -1700000000},
      {"largest seed", 2147483647, -2147483647},
      {"2^31 wraps to the most negative word", 2147483648, INT32_LOWEST},
      {"only the low 32 bits count", 4294967301, -5},
      {"negative clock", -3, 3},
      {"most negative clock", std::numeric_limits<std::int64_t>::min(), 0},
      {"largest clock", std::numeric_limits<std::int64_t>::max(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandomGenerator g;
    seed_generator(g, c.clock_seconds);
    RandomGenerator want = unfilled(c.word);
    uniform_deviate(want);
    expect_same_uniform_state(g, want);
    EXPECT_EQ(draw_uniform(g, 20), draw_uniform(want, 20));
  }
}

// The two normal deviates of an accepted pair of uniform deviates u and v: a = 2u - 1 and
// b = 2v - 1, then b and a times the radial factor rounded to single precision. The factor is
// written here as sqrt(-2 ln r) / sqrt(r) in long double: the same number as a double-precision
// sqrt(-2 ln r / r) to well within single-precision rounding, while a single-precision logarithm
// or square root lands on a neighbouring float for many r.
struct NormalPair {
  float first;   // returned by the call that draws
  float second;  // kept as the spare
};

NormalPair polar_pair(float u, float v) {
  const float a = 2.0f * u - 1.0f;
  const float b = 2.0f * v - 1.0f;
  const float r = a * a + b * b;
  const long double wide = r;
  const auto factor = static_cast<float>(std::sqrt(-2.0L * std::log(wide)) / std::sqrt(wide));
  return {b * factor, a * factor};
}

bool inside_unit_circle(float u, float v) {
  const float a = 2.0f * u - 1.0f;
  const float b = 2.0f * v - 1.0f;
  const float r = a * a + b * b;
  return r < 1.0f && r != 0.0f;
}

TEST(GaussDeviate, FirstCallReturnsTheDeviateOfTheSecondUniformAndKeepsTheOther) {
  // From seed -11 the first pair of uniform deviates falls outside the unit circle and the second
  // inside, so the call must throw the first pair away and build on the second.
  RandomGenerator g = unfilled(-11);
  RandomGenerator h = g;
  const std::vector<float> u = draw_uniform(h, 4);
  ASSERT_FALSE(inside_unit_circle(u[0], u[1])) << "the fixture needs a rejected first pair";
  ASSERT_TRUE(inside_unit_circle(u[2], u[3]));
  const NormalPair want = polar_pair(u[2], u[3]);

  EXPECT_EQ(gauss_deviate(g), want.first);
  expect_same_uniform_state(g, h);

  const RandomGenerator after_first = g;
  EXPECT_EQ(gauss_deviate(g), want.second);
  expect_same_uniform_state(g, after_first);

  // Two calls used the whole pair, so the third must draw.
  gauss_deviate(g);
  EXPECT_NE(g.random_seed, after_first.random_seed);
}

TEST(GaussDeviate, EachPairBuildsOnTheLastTwoUniformDeviatesItDrew) {
  // Replays each call's uniform draws on a copy of the generator: every pair before the last was
  // rejected, and the last gives both deviates with the factor in double precision. Enough pairs
  // that a single-precision factor would show in some of them.
  RandomGenerator g = unfilled(-1);
  int rejected_pairs = 0;
  for (int i = 0; i < 2000; ++i) {
    RandomGenerator h = g;
    const float first = gauss_deviate(g);
    const float second = gauss_deviate(g);
    std::vector<float> drawn;
    while (h.random_seed != g.random_seed && drawn.size() < 200) {
      const std::vector<float> pair = draw_uniform(h, 2);
      drawn.insert(drawn.end(), pair.begin(), pair.end());
    }
    ASSERT_EQ(h.random_seed, g.random_seed) << "pair " << i << ": an odd number of draws";
    const std::size_t last = drawn.size() - 2;
    for (std::size_t k = 0; k < last; k += 2) {
      ASSERT_FALSE(inside_unit_circle(drawn[k], drawn[k + 1])) << "pair " << i;
      ++rejected_pairs;
    }
    ASSERT_TRUE(inside_unit_circle(drawn[last], drawn[last + 1])) << "pair " << i;
    const NormalPair want = polar_pair(drawn[last], drawn[last + 1]);
    ASSERT_EQ(first, want.first) << "pair " << i;
    ASSERT_EQ(second, want.second) << "pair " << i;
  }
  // About 1 - pi/4 of the pairs fall outside the circle.
  EXPECT_GT(rejected_pairs, 300);
}

TEST(GaussDeviate, PendingSpareSurvivesARefill) {
  RandomGenerator g = unfilled(-1);
  gauss_deviate(g);
  const float spare = g.gauss_spare;
  g.random_seed = -99;
  uniform_deviate(g);
  const RandomGenerator refilled = g;
  EXPECT_EQ(gauss_deviate(g), spare);
  expect_same_uniform_state(g, refilled);

  // With the spare gone, the normal stream is that of a generator refilled from the same word.
  RandomGenerator fresh = unfilled(-99);
  uniform_deviate(fresh);
  EXPECT_EQ(draw_gauss(g, 20), draw_gauss(fresh, 20));
}

TEST(GaussDeviate, PairAtTheCentreIsRejected) {
  // Two uniform deviates of exactly 0.5 give a = b = 0 and r = 0, whose logarithm is not finite.
  constexpr std::int32_t HALF = 1073741824;        // scales to 0.5 in single precision
  constexpr std::int32_t BEFORE_HALF = 703838500;  // the step takes it to HALF
  ASSERT_EQ(minimal_standard_step(BEFORE_HALF), HALF);
  ASSERT_EQ(static_cast<float>(HALF * SCALE), 0.5f);
  RandomGenerator g = unfilled(-1);
  uniform_deviate(g);
  // shuffle_out = HALF points at entry 16 for both draws; the first puts HALF back there.
  g.shuffle_out = HALF;
  g.shuffle_table[static_cast<std::size_t>(HALF / TABLE_DIVISOR)] = HALF;
  g.random_seed = BEFORE_HALF;
  RandomGenerator probe = g;
  ASSERT_EQ(draw_uniform(probe, 2), (std::vector<float>{0.5f, 0.5f}));

  const float first = gauss_deviate(g);
  EXPECT_TRUE(std::isfinite(first));
  EXPECT_TRUE(std::isfinite(gauss_deviate(g)));
  EXPECT_NE(g.random_seed, probe.random_seed) << "the centre pair must be followed by another";
}

// Each distribution check allows 6 standard errors of its statistic: a correct generator fails
// with probability about 2e-9 per check, while a wrong scale, a biased transform or a repeated
// value moves the statistic by many standard errors at these sample sizes.
TEST(UniformDeviate, MomentsRangeAndSerialCorrelationMatchTheUniformDistribution) {
  constexpr int N = 4000000;
  RandomGenerator g;
  seed_generator(g, 1700000000);
  double sum = 0.0;
  double sum_sq = 0.0;
  double sum_lag = 0.0;
  float lowest = 1.0f;
  float highest = 0.0f;
  float previous = uniform_deviate(g);
  for (int i = 0; i < N; ++i) {
    const float u = uniform_deviate(g);
    sum += u;
    sum_sq += static_cast<double>(u) * u;
    sum_lag += (static_cast<double>(u) - 0.5) * (static_cast<double>(previous) - 0.5);
    lowest = std::fmin(lowest, u);
    highest = std::fmax(highest, u);
    previous = u;
  }
  const double mean = sum / N;
  const double variance = sum_sq / N - mean * mean;
  // Uniform on (0, 1): variance 1/12, and the square deviation has variance 1/80 - 1/144 = 1/180.
  EXPECT_NEAR(mean, 0.5, 6.0 * std::sqrt(1.0 / 12.0 / N));
  EXPECT_NEAR(variance, 1.0 / 12.0, 6.0 * std::sqrt(1.0 / 180.0 / N));
  // The lag-one product has variance 1/144, against a zero mean for independent draws.
  EXPECT_NEAR(sum_lag / N, 0.0, 6.0 * std::sqrt(1.0 / 144.0 / N));
  EXPECT_GE(lowest, static_cast<float>(1.0 / 2147483647.0));
  EXPECT_LE(highest, CAP);
  EXPECT_LT(lowest, 1e-5f);
  EXPECT_GT(highest, 1.0f - 1e-5f);
}

TEST(GaussDeviate, MomentsAndTailsMatchTheStandardNormal) {
  constexpr int N = 2000000;
  constexpr double P_BEYOND = 0.04999579;  // P(|Z| > 1.96)
  RandomGenerator g;
  seed_generator(g, 1700000000);
  double sum = 0.0;
  double sum_sq = 0.0;
  int beyond = 0;
  for (int i = 0; i < N; ++i) {
    const double z = gauss_deviate(g);
    sum += z;
    sum_sq += z * z;
    if (std::fabs(z) > 1.96) ++beyond;
  }
  const double mean = sum / N;
  const double variance = sum_sq / N - mean * mean;
  EXPECT_NEAR(mean, 0.0, 6.0 * std::sqrt(1.0 / N));
  // The square of a standard normal has variance 2.
  EXPECT_NEAR(variance, 1.0, 6.0 * std::sqrt(2.0 / N));
  EXPECT_NEAR(static_cast<double>(beyond) / N, P_BEYOND,
              6.0 * std::sqrt(P_BEYOND * (1.0 - P_BEYOND) / N));
}

}  // namespace
}  // namespace settle
