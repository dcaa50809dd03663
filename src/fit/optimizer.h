#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/cancellation.h"

namespace settle {

// The bounded searches of the fit. Only optimizer.cpp knows the library that runs them; the rest
// of the program names an algorithm by the library's own name (GN_CRS2_LM, LN_BOBYQA, ...).

/// A minimisation over x[0..dimension-1] inside lower[i] <= x[i] <= upper[i].
struct SearchProblem {
  int dimension = 0;
  const double* lower = nullptr;
  const double* upper = nullptr;
  std::function<double(const double*)> objective;
  // A raised flag stops the search at its next evaluation. `poll`, set only where the search runs
  // on the thread that started the computation, is asked at each evaluation and raises the flag.
  StopFlag* stop = nullptr;
  Cancellation* poll = nullptr;
};

/// One phase of a search: an algorithm with its budget of evaluations and its tolerance.
struct SearchPhase {
  std::string label;      // names the phase in the progress lines
  std::string algorithm;  // the library's name for it
  int max_evaluations = 0;
  double tolerance = 0;         // stop when a step changes the value by less; 0: never
  std::string local_algorithm;  // the local method of an algorithm that needs one
  int population = 0;           // points kept by a method with a population; 0: the library's
};

/// What a search found.
struct SearchOutcome {
  double value = 0;
  std::vector<double> x;
  int evaluations = 0;
  bool converged = false;  // the last phase stopped by its tolerance, not its budget
  std::string stop;        // why the last phase stopped, in the library's words
  bool failed = false;     // a phase could not run at all (stop says why)
  bool stopped = false;    // the stop flag ended it
};

/// The name of the differential evolution of our own, beside the library's algorithms.
inline constexpr const char* EVOLUTION_ALGORITHM = "DE";

/// True when the library has an algorithm of this name that needs no derivatives, or it is ours.
bool derivative_free_algorithm(const std::string& name);

/// True when the algorithm runs a local method inside it (given POLISH's method when none is).
bool algorithm_needs_local(const std::string& name);

/// What a search sees in place of a value that is not finite, so that every method can compare
/// it; a point that keeps it was never scored.
constexpr double STAND_IN_FOR_INFINITY = 1e300;

/// A search's value as the outputs say it: infinite where it carries the stand-in.
constexpr double reported_value(double value) {
  return value >= STAND_IN_FOR_INFINITY ? HUGE_VAL : value;
}

/// Runs the phases one after another, each from the best point so far, starting at `start`;
/// `seed` makes the random choices of the stochastic algorithms repeatable in this thread. With a
/// progress stream, writes a line every 5000 evaluations and one when each phase ends. A value
/// that is not finite counts as STAND_IN_FOR_INFINITY. A phase that the library refuses to run
/// (its arguments, its memory) ends the search with `failed`.
SearchOutcome run_search(const SearchProblem& problem, std::span<const SearchPhase> phases,
                         const std::vector<double>& start, unsigned long seed, std::FILE* progress);

/// The search of a fit as a function, so that a test can put a simple minimiser in its place.
using SearchRunner =
    std::function<SearchOutcome(const SearchProblem&, std::span<const SearchPhase>,
                                const std::vector<double>&, unsigned long, std::FILE*)>;

}  // namespace settle
