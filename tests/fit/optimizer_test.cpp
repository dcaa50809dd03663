#include "fit/optimizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <new>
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

// Every method, those that run a local one inside among them, evaluates only inside the bounds,
// even where the function falls beyond them; one that cannot run on the problem says so.
TEST(Search, EveryMethodStaysInsideTheBoundsOrSaysItCouldNotRun) {
  std::array<double, 2> lower{-1, -0.5};
  std::array<double, 2> upper{0.3, 0.2};
  struct Case {
    const char* algorithm;
    const char* local;
    bool runs;
  };
  const Case cases[] = {{"GN_CRS2_LM", "", true},
                        {"LN_SBPLX", "", true},
                        {"LN_NELDERMEAD", "", true},
                        {"LN_BOBYQA", "", true},
                        {"GN_ISRES", "", true},
                        {"LN_AUGLAG", "", true},
                        {"LN_AUGLAG_EQ", "", true},
                        {"AUGLAG", "LN_COBYLA", true},
                        {"G_MLSL_LDS", "", true},
                        {"GN_AGS", "", false},
                        {"DE", "", true}};
  for (const Case& c : cases) {
    SearchProblem problem = bowl(lower, upper);
    bool outside = false;
    problem.objective = [&](const double* x) {
      for (int k = 0; k < 2; ++k) outside = outside || x[k] < lower[k] || x[k] > upper[k];
      return -x[0] - x[1];  // lowest beyond the upper bounds
    };
    const SearchPhase phase{"p", c.algorithm, 2000, 1e-8, c.local};
    const SearchOutcome outcome = run_search(problem, std::span(&phase, 1), {0, 0}, 3, nullptr);
    EXPECT_FALSE(outside) << c.algorithm;
    EXPECT_EQ(outcome.failed, !c.runs) << c.algorithm << " " << outcome.stop;
    if (c.runs) {
      EXPECT_NEAR(outcome.value, -0.5, 0.05) << c.algorithm;
    }
  }
}

// A value that is not finite reaches the library as a large finite one: the method still finds
// the minimum of the part where the function is defined, and the answer is never a NaN.
TEST(Search, ValuesThatAreNotFiniteCountAsVeryLarge) {
  std::array<double, 2> lower{-1, -1};
  std::array<double, 2> upper{1, 1};
  SearchProblem problem = bowl(lower, upper);
  problem.objective = [](const double* x) -> double {
    if (x[0] > 0.5) return NAN;
    if (x[1] > 0.5) return HUGE_VAL;
    return (x[0] - 0.25) * (x[0] - 0.25) + (x[1] + 0.5) * (x[1] + 0.5);
  };
  for (const char* algorithm : {"GN_CRS2_LM", "LN_SBPLX", "LN_NELDERMEAD", "DE"}) {
    const SearchPhase phase{"p", algorithm, 3000, 1e-12, ""};
    // a local method needs a start where the function is defined; its first steps leave it
    const std::vector<double> from =
        algorithm[0] != 'L' ? std::vector<double>{0.9, 0.9} : std::vector<double>{0.45, 0.45};
    const SearchOutcome outcome = run_search(problem, std::span(&phase, 1), from, 1, nullptr);
    EXPECT_NEAR(outcome.x[0], 0.25, 1e-3) << algorithm;
    EXPECT_NEAR(outcome.x[1], -0.5, 1e-3) << algorithm;
  }
  const SearchPhase none{"p", "LN_SBPLX", 1, 0, ""};
  const SearchOutcome start = run_search(problem, std::span(&none, 1), {0.9, 0.9}, 1, nullptr);
  EXPECT_EQ(start.value, 1e300);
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

// Memory that an evaluation cannot have ends the search as the library's own shortage does: a
// failed search, never an exception through the library (which would leak what it holds).
TEST(Search, AnEvaluationOutOfMemoryFailsTheSearch) {
  std::array<double, 2> lower{-1, -1};
  std::array<double, 2> upper{1, 1};
  for (const char* algorithm : {"GN_CRS2_LM", "LN_SBPLX", "LN_NELDERMEAD", "DE"}) {
    SearchProblem problem = bowl(lower, upper);
    int evaluations = 0;
    problem.objective = [&evaluations](const double* x) {
      if (++evaluations > 20) throw std::bad_alloc();
      return x[0] * x[0] + x[1] * x[1];
    };
    const SearchPhase phases[] = {{"main", algorithm, 500, 0, "", 0},
                                  {"polish", "LN_SBPLX", 500, 0, "", 0}};
    SearchOutcome outcome;
    ASSERT_NO_THROW(outcome = run_search(problem, phases, {0.5, 0.5}, 1, nullptr)) << algorithm;
    EXPECT_TRUE(outcome.failed) << algorithm;
    EXPECT_EQ(outcome.stop, "OUT_OF_MEMORY") << algorithm;
    EXPECT_LT(evaluations, 100) << algorithm;  // the polish never ran
  }
}

}  // namespace
}  // namespace settle
