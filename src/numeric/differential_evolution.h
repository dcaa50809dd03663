#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace settle {

/// How a differential evolution runs.
struct EvolutionSettings {
  int population = 0;  // points kept; 0: EVOLUTION_POINTS_PER_COORDINATE per coordinate
  int max_evaluations = 20000;
  double tolerance = 0;  // a phase ends once its points' values span less than this; 0: never
  std::uint64_t seed = 0;
};

/// Points of the population per coordinate of the search, when none is asked for.
inline constexpr int EVOLUTION_POINTS_PER_COORDINATE = 5;
/// The least population: the mutation needs the point, the best and two others.
inline constexpr int EVOLUTION_LEAST_POPULATION = 8;

/// Why an evolution ended.
enum class EvolutionStop { BUDGET, TOLERANCE, ASKED };

struct EvolutionResult {
  std::vector<double> x;  // the best point evaluated
  double value = 0;
  int evaluations = 0;
  EvolutionStop stop = EvolutionStop::BUDGET;
};

/// The function minimised, at a point inside the box; it returns a finite value.
using BoxFunction = std::function<double(const double*)>;

/// Minimises f over lower[k] <= x[k] <= upper[k] by differential evolution: each point moves
/// towards the best point and by the difference of two others, coordinate by coordinate with a
/// crossover rate, and the move replaces the point where it scores no worse; each point keeps the
/// step factor and crossover rate that last served it, drawn afresh one time in ten. The first
/// half of the budget searches the whole box from `start` and random points; the second searches
/// again around the best point found, in a box a tenth of the bounds' width on each side. The
/// random choices come from `settings.seed` alone. `stop_asked` is read after every evaluation.
EvolutionResult evolve(int dimension, const double* lower, const double* upper,
                       const std::vector<double>& start, const BoxFunction& f,
                       const EvolutionSettings& settings, const std::function<bool()>& stop_asked);

}  // namespace settle
