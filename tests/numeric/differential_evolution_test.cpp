#include "numeric/differential_evolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace settle {
namespace {

struct Box {
  std::vector<double> lower;
  std::vector<double> upper;
};

Box cube(int dimension, double low, double high) {
  return {std::vector<double>(static_cast<std::size_t>(dimension), low),
          std::vector<double>(static_cast<std::size_t>(dimension), high)};
}

EvolutionResult minimise(const Box& box, const std::vector<double>& start, const BoxFunction& f,
                         EvolutionSettings settings) {
  return evolve(static_cast<int>(box.lower.size()), box.lower.data(), box.upper.data(), start, f,
                settings, [] { return false; });
}

// Two valleys of nearly equal depth, the shallower one's basin the smaller, the start on its
// slope: a single search may end in either, but in the deeper one for most seeds (the library's
// CRS2 there for 8 of these 20), and at the bottom of the one it ends in.
TEST(Evolution, EndsAtTheBottomOfAValleyMostOftenTheDeeper) {
  const Box box = cube(4, -5, 5);
  const BoxFunction f = [](const double* x) {
    double near = 0;
    double far = 0;
    for (int k = 0; k < 4; ++k) {
      near += (x[k] + 4) * (x[k] + 4);
      far += (x[k] - 2.5) * (x[k] - 2.5);
    }
    return std::min(near + 0.05, far);
  };
  int deeper = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    EvolutionSettings settings;
    settings.max_evaluations = 8000;
    settings.seed = seed;
    const EvolutionResult result = minimise(box, {-2.5, -2.5, -2.5, -2.5}, f, settings);
    const bool in_deeper = result.value < 0.025;
    deeper += in_deeper ? 1 : 0;
    EXPECT_NEAR(result.value, in_deeper ? 0 : 0.05, 1e-6) << seed;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(result.x[k], in_deeper ? 2.5 : -4, 1e-3) << seed;
  }
  EXPECT_GE(deeper, 12);
}

// A narrow curved valley (Rosenbrock's, in three coordinates): its bottom at (1, 1, 1).
TEST(Evolution, FollowsANarrowCurvedValleyToItsBottom) {
  const Box box = cube(3, -2, 2);
  const BoxFunction f = [](const double* x) {
    double sum = 0;
    for (int k = 0; k < 2; ++k) {
      sum += 100 * std::pow(x[k + 1] - x[k] * x[k], 2) + std::pow(1 - x[k], 2);
    }
    return sum;
  };
  EvolutionSettings settings;
  settings.max_evaluations = 20000;
  settings.seed = 7;
  const EvolutionResult result = minimise(box, {-1.5, 1.5, -1.5}, f, settings);
  EXPECT_LT(result.value, 1e-6);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(result.x[k], 1, 1e-2);
}

// Every point evaluated lies inside the box, even where the function keeps falling beyond it;
// the answer then lies at the bound. The start is evaluated first, and the budget is spent
// exactly.
TEST(Evolution, EvaluatesOnlyInsideTheBoxStartFirstAndSpendsItsBudget) {
  const Box box{{-1, 0.5}, {0.3, 2}};
  bool outside = false;
  std::vector<std::vector<double>> seen;
  const BoxFunction f = [&](const double* x) {
    for (int k = 0; k < 2; ++k) outside = outside || x[k] < box.lower[k] || x[k] > box.upper[k];
    seen.push_back({x[0], x[1]});
    return -x[0] + x[1];  // lowest at (0.3, 0.5), beyond which it falls on
  };
  EvolutionSettings settings;
  settings.max_evaluations = 3000;
  const EvolutionResult result = minimise(box, {-0.5, 1}, f, settings);
  EXPECT_FALSE(outside);
  EXPECT_EQ(seen.front(), (std::vector<double>{-0.5, 1}));
  EXPECT_EQ(result.evaluations, 3000);
  EXPECT_EQ(static_cast<int>(seen.size()), 3000);
  EXPECT_EQ(result.stop, EvolutionStop::BUDGET);
  EXPECT_NEAR(result.x[0], 0.3, 1e-4);
  EXPECT_NEAR(result.x[1], 0.5, 1e-4);
}

// The same seed gives the same points in the same order; another seed, other points.
TEST(Evolution, ItsChoicesComeFromTheSeedAlone) {
  const Box box = cube(3, -1, 1);
  auto points_of = [&box](std::uint64_t seed) {
    std::vector<double> points;
    const BoxFunction f = [&points](const double* x) {
      points.insert(points.end(), x, x + 3);
      return x[0] * x[0] + std::fabs(x[1]) + std::cos(5 * x[2]);
    };
    EvolutionSettings settings;
    settings.max_evaluations = 500;
    settings.seed = seed;
    minimise(box, {0.5, 0.5, 0.5}, f, settings);
    return points;
  };
  EXPECT_EQ(points_of(11), points_of(11));
  EXPECT_NE(points_of(11), points_of(12));
}

// A stop asked for ends the search at once; a population whose values all lie within the
// tolerance ends it before its budget, and says so.
TEST(Evolution, StopsWhenAskedAndWhenItsValuesAgree) {
  const Box box = cube(2, -1, 1);
  int calls = 0;
  const BoxFunction count = [&calls](const double* x) {
    ++calls;
    return x[0] + x[1];
  };
  EvolutionSettings settings;
  settings.max_evaluations = 5000;
  const EvolutionResult asked = evolve(2, box.lower.data(), box.upper.data(), {0, 0}, count,
                                       settings, [&calls] { return calls >= 37; });
  EXPECT_EQ(asked.stop, EvolutionStop::ASKED);
  EXPECT_EQ(asked.evaluations, 37);

  settings.tolerance = 1e-6;
  const BoxFunction flat = [](const double*) { return 2.0; };
  const EvolutionResult agreed = minimise(box, {0, 0}, flat, settings);
  EXPECT_EQ(agreed.stop, EvolutionStop::TOLERANCE);
  EXPECT_LT(agreed.evaluations, 100);  // the first population and the one around the best
  EXPECT_EQ(agreed.value, 2.0);
}

TEST(Evolution, WithoutCoordinatesItEvaluatesTheStartOnce) {
  int calls = 0;
  const BoxFunction f = [&calls](const double*) { return ++calls * 1.5; };
  const EvolutionResult result = evolve(0, nullptr, nullptr, {}, f, {}, [] { return false; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result.evaluations, 1);
  EXPECT_EQ(result.value, 1.5);
}

}  // namespace
}  // namespace settle
