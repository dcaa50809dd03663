#pragma once

#include <string>

#include "base/cancellation.h"
#include "fit/search_space.h"

namespace settle {

enum class ObjectiveKind { SIMULATED, EXACT };
enum class OptimizerKind { SIMPLEX, LOCAL, GLOBAL };
enum class LikelihoodKind { PSEUDO, MULTINOMIAL };

/// How a fit searches and what it tells about its answer, beyond the plain simplex fit. With
/// `requested` false every field keeps its default and the fit is the plain one.
struct FitChoices {
  bool requested = false;  // one of the options below was given
  ObjectiveKind objective = ObjectiveKind::SIMULATED;
  OptimizerKind optimizer = OptimizerKind::SIMPLEX;
  std::string algorithm;    // the library's name of the main method; empty: the optimizer's own
  std::string polish;       // the local method after a global one; empty: the optimizer's own
  std::string bounds_path;  // empty: the default bounds
  FixedSet fixed{};         // the fitted parameters that keep their file values
  int max_evaluations = 0;  // budget of the main phase; 0: the optimizer's own
  int starts = 0;           // least independent starts of a global search; 0: the default
  int max_starts = 0;       // most of them; 0: the default
  int population = 0;       // points kept by a method with a population; 0: the default
  double tolerance = -1;    // of the local phase; below 0: the default
  std::string profile_path;
  int profile_points = 0;  // grid points per parameter; 0: the default
  int threads = 0;         // of the exact objective's searches and profiles; 0: available_threads()
  std::string expected_path;
  // What the observations are and how they are scored; neither makes a fit a trusted one.
  LikelihoodKind likelihood = LikelihoodKind::PSEUDO;
  std::string observations_path = "observed.txt";
  Cancellation* cancellation = nullptr;  // asked on the starting thread; null: never stopped
};

/// Main-phase budgets and the local tolerance when the options do not set them.
constexpr int GLOBAL_EVALUATIONS = 20000;  // of each start
constexpr int GLOBAL_STARTS = 8;           // the least
constexpr int GLOBAL_MAX_STARTS = 64;      // when too few of them agree
constexpr int STARTS_BATCH = 8;            // added at a time, whatever the threads
constexpr int POLISHED_POINTS = 4;         // distinct archived points polished at the end
// The population of GN_CRS2_LM, for each free coordinate plus one: a fifth of the library's own
// 10 (n + 1), it reaches the best region more often in the same budget.
constexpr int CRS2_POPULATION_PER_COORDINATE = 4;
constexpr int LOCAL_EVALUATIONS = 5000;
constexpr int POLISH_EVALUATIONS = 2000;
constexpr double LOCAL_TOLERANCE = 1e-6;
constexpr int PROFILE_POINTS = 21;
constexpr int PROFILE_EVALUATIONS = 5000;        // of the global phase at each profile point
constexpr int PROFILE_OTHER_EVALUATIONS = 500;   // of each local search from another good point
constexpr int PROFILE_OTHER_STARTS = 16;         // distinct good points each profile point tries
constexpr int PROFILE_THOROUGH_MAX_STARTS = 16;  // of a row near the level, while too few agree

/// Choices that do not go together, or an option that the chosen search would leave unused: such
/// a fit is refused rather than run without them. Each front end says it in its own words.
enum class ChoiceConflict {
  NONE,
  MULTINOMIAL_NEEDS_EXACT,
  PROFILE_NEEDS_EXACT,
  STARTS_NEED_GLOBAL,
  MAX_STARTS_NEED_GLOBAL,
  ALGORITHM_NEEDS_SEARCH,          // --algorithm or --polish with the simplex
  POPULATION_NEEDS_SEARCH,         // --population with the simplex
  STARTS_ABOVE_MAX_STARTS,         // more least starts than most
  RESTARTS_NEED_SIMPLEX,           // only the simplex restarts
  BUDGET_NEEDS_SEARCH_OR_PROFILE,  // the simplex keeps its own budget and tolerance
};

/// The first conflict among the choices and the simplex's `restarts`, in the order above.
ChoiceConflict conflicting_choices(const FitChoices& c, int restarts);

}  // namespace settle
