#include "fit/optimizer.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fit/fit_choices.h"
#include "fit/trusted_fit.h"

namespace settle {
namespace {

// A bowl in two coordinates with its bottom, 0, at (0.25, -0.5).
SearchProblem bowl(std::array<double, 2>& lower, std::array<double, 2>& upper) {
  SearchProblem problem;
  problem.dimension = 2;
  problem.lower = lower.data();
  problem.upper = upper.data();
  problem.objective = [](const double* x) {
    return (x[0] - 0.25) * (x[0] - 0.25) + (x[1] + 0.5) * (x[1] + 0.5);
  };
  return problem;
}

// The library needs a simplex of points at least: a population of two in two coordinates must
// reach it and be refused, three must search.
TEST(Search, PopulationReachesTheGlobalMethod) {
  std::array<double, 2> lower{-1, -1};
  std::array<double, 2> upper{1, 1};
  const SearchProblem problem = bowl(lower, upper);
  for (const int population : {2, 3}) {
    const SearchPhase phase{"global", "GN_CRS2_LM", 2000, 0, "", population};
    const SearchOutcome outcome = run_search(problem, std::span(&phase, 1), {0.9, 0.9}, 1, nullptr);
    if (population == 2) {
      EXPECT_EQ(outcome.stop, "INVALID_ARGS");
      EXPECT_EQ(outcome.evaluations, 1);  // the start alone
    } else {
      EXPECT_EQ(outcome.stop, "MAXEVAL_REACHED");
      EXPECT_LT(outcome.value, 1e-3);  // three points move slowly, but they move
    }
  }
}

TEST(Search, MainPhasePopulationFollowsTheFreeCoordinates) {
  FitChoices choices;
  choices.optimizer = OptimizerKind::GLOBAL;
  EXPECT_EQ(search_phases(choices, 10).front().population, 44);
  EXPECT_EQ(search_phases(choices, 2).front().population, 12);
  EXPECT_EQ(search_phases(choices, 10).back().population, 0);  // the polish keeps none
  choices.population = 7;
  EXPECT_EQ(search_phases(choices, 10).front().population, 7);
  // another method keeps the library's own population unless one is asked for
  choices.population = 0;
  choices.algorithm = "GN_ISRES";
  EXPECT_EQ(search_phases(choices, 10).front().population, 0);
  choices.optimizer = OptimizerKind::LOCAL;
  choices.algorithm = "GN_CRS2_LM";
  EXPECT_EQ(search_phases(choices, 3).front().population, 16);
}

}  // namespace
}  // namespace settle
