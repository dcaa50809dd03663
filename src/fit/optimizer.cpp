#include "fit/optimizer.h"

#include <nlopt.h>

#include <cmath>
#include <new>

#include "numeric/differential_evolution.h"

namespace settle {

namespace {

constexpr int PROGRESS_EVERY = 5000;
constexpr const char* DEFAULT_LOCAL_ALGORITHM = "LN_SBPLX";

// The library's own lookup answers an unknown name with -1, which is no value of the enumeration;
// the names are compared here instead, and NLOPT_NUM_ALGORITHMS stands for none.
nlopt_algorithm algorithm_of(const std::string& name) {
  for (int code = 0; code < NLOPT_NUM_ALGORITHMS; ++code) {
    const char* known = nlopt_algorithm_to_string(static_cast<nlopt_algorithm>(code));
    if (known != nullptr && name == known) return static_cast<nlopt_algorithm>(code);
  }
  return NLOPT_NUM_ALGORITHMS;
}

bool is_known(nlopt_algorithm algorithm) {
  return algorithm < NLOPT_NUM_ALGORITHMS;
}

// What the library's callback needs: the problem, the phase, and the best point so far.
struct Tracker {
  const SearchProblem* problem;
  const SearchPhase* phase;
  std::FILE* progress;
  nlopt_opt opt;
  int evaluations = 0;
  double best = HUGE_VAL;
  std::vector<double> best_x;
  std::vector<double> inside = std::vector<double>(best_x.size());
  bool out_of_memory = false;  // an evaluation could not have its memory
};

double evaluate_tracked(unsigned n, const double* x, Tracker& t) {
  const SearchProblem& problem = *t.problem;
  if (problem.poll != nullptr && problem.stop != nullptr && problem.poll->poll()) {
    problem.stop->raise();
  }
  if (problem.stop != nullptr && problem.stop->raised()) {
    if (t.opt != nullptr) nlopt_force_stop(t.opt);
    return STAND_IN_FOR_INFINITY;
  }
  // Some methods (BOBYQA, COBYLA inside AUGLAG) step a rounding beyond a bound: the point is
  // evaluated, and known, where the bounds put it.
  double* inside = t.inside.data();
  for (unsigned k = 0; k < n; ++k) {
    inside[k] = std::fmin(std::fmax(x[k], problem.lower[k]), problem.upper[k]);
  }
  double value = problem.objective(inside);
  if (!std::isfinite(value)) value = STAND_IN_FOR_INFINITY;
  ++t.evaluations;
  if (value < t.best) {
    t.best = value;
    t.best_x.assign(inside, inside + n);
  }
  if (t.progress != nullptr && t.evaluations % PROGRESS_EVERY == 0) {
    std::fprintf(t.progress, "%s %s: %d evaluations, best %f\n", t.phase->label.c_str(),
                 t.phase->algorithm.c_str(), t.evaluations, t.best);
  }
  return value;
}

double tracked_objective(unsigned n, const double* x, double* gradient, void* data) {
  static_cast<void>(gradient);  // derivative-free algorithms only
  auto& t = *static_cast<Tracker*>(data);
  // An exception must not cross the library's frames, which would leak what it holds: the
  // search stops instead, and the memory it held is free again for the rest of the run.
  try {
    return evaluate_tracked(n, x, t);
  } catch (const std::bad_alloc&) {
    t.out_of_memory = true;
    if (t.opt != nullptr) nlopt_force_stop(t.opt);
    return STAND_IN_FOR_INFINITY;
  }
}

nlopt_opt make_optimizer(const SearchProblem& problem, const SearchPhase& phase) {
  const auto n = static_cast<unsigned>(problem.dimension);
  nlopt_opt opt = nlopt_create(algorithm_of(phase.algorithm), n);
  if (opt == nullptr) return nullptr;
  nlopt_set_lower_bounds(opt, problem.lower);
  nlopt_set_upper_bounds(opt, problem.upper);
  nlopt_set_maxeval(opt, phase.max_evaluations);
  if (phase.population > 0) nlopt_set_population(opt, static_cast<unsigned>(phase.population));
  if (phase.tolerance > 0) nlopt_set_ftol_abs(opt, phase.tolerance);
  if (algorithm_needs_local(phase.algorithm)) {
    // without a local method of its own such an algorithm reads one that is not there
    const std::string name =
        phase.local_algorithm.empty() ? DEFAULT_LOCAL_ALGORITHM : phase.local_algorithm;
    nlopt_opt local = nlopt_create(algorithm_of(name), n);
    if (local == nullptr) {
      nlopt_destroy(opt);
      return nullptr;
    }
    nlopt_set_ftol_abs(local, phase.tolerance > 0 ? phase.tolerance : 1e-6);
    nlopt_set_maxeval(local, phase.max_evaluations / 10 + 1);
    nlopt_set_local_optimizer(opt, local);
    nlopt_destroy(local);  // the optimizer keeps its own copy
  }
  return opt;
}

// A phase of the differential evolution of our own, through the same tracker as the library's
// methods: its result in the library's words.
nlopt_result run_evolution(const SearchProblem& problem, const SearchPhase& phase,
                           const std::vector<double>& from, unsigned long seed, Tracker& tracker) {
  EvolutionSettings settings;
  settings.population = phase.population;
  settings.max_evaluations = phase.max_evaluations;
  settings.tolerance = phase.tolerance;
  settings.seed = seed;
  const BoxFunction f = [&](const double* x) {
    return evaluate_tracked(static_cast<unsigned>(problem.dimension), x, tracker);
  };
  const std::function<bool()> stop_asked = [&] {
    return problem.stop != nullptr && problem.stop->raised();
  };
  // nothing of the library's is on the stack here: memory that runs out ends the phase directly
  EvolutionResult result;
  try {
    result = evolve(problem.dimension, problem.lower, problem.upper, from, f, settings, stop_asked);
  } catch (const std::bad_alloc&) {
    return NLOPT_OUT_OF_MEMORY;
  }
  if (result.stop == EvolutionStop::ASKED) return NLOPT_FORCED_STOP;
  return result.stop == EvolutionStop::TOLERANCE ? NLOPT_FTOL_REACHED : NLOPT_MAXEVAL_REACHED;
}

}  // namespace

bool derivative_free_algorithm(const std::string& name) {
  if (name == EVOLUTION_ALGORITHM) return true;
  if (!is_known(algorithm_of(name))) return false;
  // The library's names say it: GN_ and LN_ need no derivatives; the methods that run a local
  // one inside take a derivative-free local method here.
  return name.rfind("GN_", 0) == 0 || name.rfind("LN_", 0) == 0 || algorithm_needs_local(name);
}

bool algorithm_needs_local(const std::string& name) {
  return name.find("MLSL") != std::string::npos || name.find("AUGLAG") != std::string::npos;
}

SearchOutcome run_search(const SearchProblem& problem, std::span<const SearchPhase> phases,
                         const std::vector<double>& start, unsigned long seed,
                         std::FILE* progress) {
  SearchOutcome outcome;
  outcome.x = start;
  outcome.value = problem.objective(start.data());
  outcome.evaluations = 1;
  if (!std::isfinite(outcome.value)) outcome.value = STAND_IN_FOR_INFINITY;
  nlopt_srand(seed);
  for (const SearchPhase& phase : phases) {
    const bool ours = phase.algorithm == EVOLUTION_ALGORITHM;
    nlopt_opt opt = ours ? nullptr : make_optimizer(problem, phase);
    Tracker tracker{&problem, &phase, progress, opt, 0, outcome.value, outcome.x};
    std::vector<double> x = outcome.x;
    double value = 0;
    nlopt_result result = NLOPT_INVALID_ARGS;
    if (ours) {
      // the library's generator is seeded once for all the phases; ours, by the phase's seed
      result = run_evolution(problem, phase, x, seed, tracker);
    } else if (opt != nullptr) {
      nlopt_set_min_objective(opt, tracked_objective, &tracker);
      result = nlopt_optimize(opt, x.data(), &value);
      nlopt_destroy(opt);
    }
    outcome.evaluations += tracker.evaluations;
    outcome.value = tracker.best;
    outcome.x = tracker.best_x;
    outcome.converged = result == NLOPT_FTOL_REACHED || result == NLOPT_XTOL_REACHED ||
                        result == NLOPT_SUCCESS || result == NLOPT_STOPVAL_REACHED;
    if (tracker.out_of_memory) result = NLOPT_OUT_OF_MEMORY;
    const char* why = nlopt_result_to_string(result);
    outcome.stop = why != nullptr ? why : "UNKNOWN";
    if (progress != nullptr) {
      std::fprintf(progress, "%s %s: stopped after %d evaluations (%s), best %f\n",
                   phase.label.c_str(), phase.algorithm.c_str(), tracker.evaluations,
                   outcome.stop.c_str(), outcome.value);
    }
    outcome.stopped = problem.stop != nullptr && problem.stop->raised();
    // refused before a single evaluation, or out of memory: the search did not run
    outcome.failed =
        !outcome.stopped && (result == NLOPT_INVALID_ARGS || result == NLOPT_OUT_OF_MEMORY ||
                             (result == NLOPT_FAILURE && tracker.evaluations == 0));
    if (outcome.failed || outcome.stopped) break;
  }
  return outcome;
}

}  // namespace settle
