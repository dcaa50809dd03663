#include "model/backward_induction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "model/silent_solve.h"

namespace settle {

namespace {

constexpr const char* REPORT_HEADER = "t  x  d1 d2 d3 fitness\n";

double reward(double energy, bool on_adult, const ModelParameters& p) {
  return settle_reward(energy, on_adult ? 1 : 0, XMAX, p.adults, p.biofilmed, p.sigma_ad,
                       p.sigma_bio);
}

// Weighs one substrate: settle when its reward beats going on (a tie rejects).
int weigh_substrate(double weight, double settle_value, double go_on_value, double& value) {
  if (settle_value > go_on_value) {
    value = weight * settle_value + value;
    return 1;
  }
  value = weight * go_on_value + value;
  return 2;
}

}  // namespace

void terminal_fitness(ModelState& state, const ModelParameters& p, std::FILE* report) {
  state.fitness_next[0] = 0;
  state.fitness_now[0] = 0;
  state.t = TMAX;
  state.decision_table[TMAX][0] = CODE_DEAD;
  if (report != nullptr) std::fputs(REPORT_HEADER, report);
  for (int x = 1; x <= XMAX; ++x) {
    double e = clamp_energy(x - p.gamma - p.phi + p.delta, 0, XMAX);
    double reward_adult = reward(e, true, p);
    double reward_biofilm = reward(e, false, p);
    double& fitness = state.fitness_next[x];
    fitness = p.lamda_ad * reward_adult;
    fitness = p.lamda_bio * reward_biofilm + fitness;
    fitness = (p.rho1 * p.rho2) * fitness;
    state.fitness_now[x] = 0;
    if (report != nullptr) {
      std::fprintf(report, "%2i %2i %2i %2i %2i %lg\n", TMAX, x, 2, 1, 1, fitness);
    }
    // Too little energy to pay for the last search and settling: dead at the horizon.
    if (p.phi + p.gamma >= x) {
      state.decision_table[TMAX][x] = CODE_DEAD;
      fitness = 0;
    } else {
      state.decision_table[TMAX][x] = CODE_EITHER;
    }
  }
}

namespace {

// What the decision at energy level x takes from the parameters alone: the same at every step.
struct LevelTerms {
  double reward_adult = 0;
  double reward_biofilm = 0;
  double e_search = 0;
  double e_stay = 0;
};

LevelTerms level_terms(int x, const ModelParameters& p) {
  LevelTerms terms;
  double e_settle = clamp_energy(x - p.gamma - p.phi + p.delta, 0, XMAX);
  terms.reward_adult = reward(e_settle, true, p);
  terms.reward_biofilm = reward(e_settle, false, p);
  terms.e_search = clamp_energy(x - p.gamma + p.delta, 0, XMAX);
  terms.e_stay = clamp_energy(x + p.delta - p.cost, 0, XMAX);
  return terms;
}

void decide_level(ModelState& state, const ModelParameters& p, const LevelTerms& terms) {
  const int x = state.x;
  const double encounter = p.lamda_ad + p.lamda_bio;
  double go_on = interp_fitness(state.fitness_next, terms.e_search);
  double value = go_on * (1 - encounter);
  int d2 = weigh_substrate(p.lamda_ad, terms.reward_adult, go_on, value);
  int d3 = weigh_substrate(p.lamda_bio, terms.reward_biofilm, go_on, value);
  double value_stay = interp_fitness(state.fitness_next, terms.e_stay) * p.rho1;
  double value_search = (p.rho1 * p.rho2) * value;
  if (value_search >= value_stay && value_search > 0) {
    state.d1 = 2;
    state.d2 = d2;
    state.d3 = d3;
    state.fitness_now[x] = value_search;
  } else if (value_stay > value_search && value_stay > 0) {
    state.d1 = 1;
    state.d2 = state.d3 = 0;
    state.fitness_now[x] = value_stay;
  } else {
    state.d1 = state.d2 = state.d3 = 0;
    state.fitness_now[x] = 0;
  }
}

}  // namespace

void decide_state(ModelState& state, const ModelParameters& p) {
  decide_level(state, p, level_terms(state.x, p));
}

namespace {

void set_reading(FitnessReadings& readings, int x, double energy) {
  const int cell = static_cast<int>(energy);
  readings.cell[x] = cell;
  readings.high[x] = energy - cell;
  readings.low[x] = 1 - readings.high[x];
}

double read_fitness(const StepFitness& fitness, const FitnessReadings& r, int x) {
  return r.low[x] * fitness[r.cell[x]] + r.high[x] * fitness[r.cell[x] + 1];
}

SilentTerms silent_terms(const ModelParameters& p) {
  SilentTerms terms;
  for (int x = 1; x <= XMAX; ++x) {
    const LevelTerms level = level_terms(x, p);
    set_reading(terms.search, x, level.e_search);
    set_reading(terms.stay, x, level.e_stay);
    terms.reward_adult[x] = level.reward_adult;
    terms.reward_biofilm[x] = level.reward_biofilm;
  }
  terms.lamda_ad = p.lamda_ad;
  terms.lamda_bio = p.lamda_bio;
  terms.rho1 = p.rho1;
  terms.no_encounter = 1 - (p.lamda_ad + p.lamda_bio);
  terms.search_survival = p.rho1 * p.rho2;
  return terms;
}

// decide_level's sums and choices, in its order, for every level of one step; the codes go to the
// row directly rather than through d1..d3 of the state.
void silent_step(const SilentTerms& k, const StepFitness& next, StepFitness& now,
                 DecisionRow& codes) {
  now[0] = 0;
  codes[0] = CODE_DEAD;
  for (int x = 1; x <= XMAX; ++x) {
    const double go_on = read_fitness(next, k.search, x);
    double value = go_on * k.no_encounter;
    const bool adult = k.reward_adult[x] > go_on;
    value = k.lamda_ad * (adult ? k.reward_adult[x] : go_on) + value;
    const bool biofilm = k.reward_biofilm[x] > go_on;
    value = k.lamda_bio * (biofilm ? k.reward_biofilm[x] : go_on) + value;
    const double value_stay = read_fitness(next, k.stay, x) * k.rho1;
    const double value_search = k.search_survival * value;
    if (value_search >= value_stay && value_search > 0) {
      codes[x] = SEARCH_CODES[adult][biofilm];
      now[x] = value_search;
    } else if (value_stay > value_search && value_stay > 0) {
      codes[x] = CODE_STAY;
      now[x] = value_stay;
    } else {
      codes[x] = CODE_DEAD;
      now[x] = 0;
    }
  }
}

// The parts (d1, d2, d3) of a decision code: decision_code read backwards.
void set_decision_parts(ModelState& state, int code) {
  const bool search = code != CODE_STAY && code != CODE_DEAD;
  state.d1 = search ? 2 : code == CODE_STAY ? 1 : 0;
  state.d2 = !search ? 0 : code == CODE_EITHER || code == CODE_ADULT_ONLY ? 1 : 2;
  state.d3 = !search ? 0 : code == CODE_EITHER || code == CODE_BIOFILM_ONLY ? 1 : 2;
}

// The plain steps: rows TMAX-1..0 from the horizon fitness in `fitness`, as silent_steps_avx2.
void silent_steps_plain(const SilentTerms& terms, StepFitness& fitness, double above_top,
                        DecisionTable& table) {
  // Two buffers take turns as a step's future and its present, so no step copies one into the
  // other. The cell above the top is never written: after the first step it is above_top.
  StepFitness first;
  StepFitness second;
  first[XMAX + 1] = second[XMAX + 1] = above_top;
  silent_step(terms, fitness, first, table[TMAX - 1]);
  StepFitness* next = &first;
  StepFitness* now = &second;
  for (int t = TMAX - 2; t >= 0; --t) {
    silent_step(terms, *next, *now, table[t]);
    std::swap(next, now);
  }
  fitness = *next;
}

// The fits' solve: the reported pass's results to the bit, in the state as that pass leaves it.
void solve_silent(SolvePath path, ModelState& state, const ModelParameters& p) {
  const SilentTerms terms = silent_terms(p);
  StepFitness fitness;
  std::copy_n(state.fitness_next.begin(), fitness.size(), fitness.begin());
  const double above_top = state.fitness_now[XMAX + 1];
  switch (path) {
    case SolvePath::AVX512:
      silent_steps_avx512(terms, fitness, above_top, state.decision_table);
      break;
    case SolvePath::AVX2:
      silent_steps_avx2(terms, fitness, above_top, state.decision_table);
      break;
    case SolvePath::PLAIN:
      silent_steps_plain(terms, fitness, above_top, state.decision_table);
      break;
  }
  std::copy_n(fitness.begin(), XMAX + 1, state.fitness_now.begin());
  state.fitness_next = state.fitness_now;
  state.t = 0;
  state.x = XMAX;
  set_decision_parts(state, state.decision_table[0][XMAX]);
}

void solve_reported(ModelState& state, const ModelParameters& p, std::FILE* report,
                    std::FILE* progress) {
  // the terms of each level once, not at every step
  std::array<LevelTerms, XMAX + 1> terms;
  for (int x = 1; x <= XMAX; ++x) terms[x] = level_terms(x, p);
  for (int t = TMAX - 1; t >= 0; --t) {
    state.t = t;
    if (progress != nullptr) std::fprintf(progress, "Time: %5d\r", t);
    state.fitness_now[0] = 0;
    state.decision_table[t][0] = CODE_DEAD;
    std::fputs(REPORT_HEADER, report);
    for (int x = 1; x <= XMAX; ++x) {
      state.x = x;
      decide_level(state, p, terms[x]);
      std::fprintf(report, "%2i %2i %2i %2i %2i %.4lg\n", t, x, state.d1, state.d2, state.d3,
                   state.fitness_now[x]);
      state.decision_table[t][x] = decision_code(state.d1, state.d2, state.d3);
    }
    state.fitness_next = state.fitness_now;
  }
}

}  // namespace

SolvePath solve_path_for(bool has_avx512, bool has_avx2) {
  if (has_avx512) return SolvePath::AVX512;
  return has_avx2 ? SolvePath::AVX2 : SolvePath::PLAIN;
}

bool can_run(SolvePath path) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();  // harmless when done, needed when asked before the library's own set-up
  switch (path) {
    case SolvePath::AVX512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    case SolvePath::AVX2:
      return __builtin_cpu_supports("avx2");
    case SolvePath::PLAIN:
      return true;
  }
  return false;
#else
  return path == SolvePath::PLAIN;
#endif
}

SolvePath machine_solve_path() {
  // asked once: the processor does not change while the program runs
  static const SolvePath path =
      solve_path_for(can_run(SolvePath::AVX512), can_run(SolvePath::AVX2));
  return path;
}

void solve_silent_on(SolvePath path, ModelState& state, const ModelParameters& p) {
  solve_silent(path, state, p);
}

void solve_backward(ModelState& state, const ModelParameters& p, std::FILE* report,
                    std::FILE* progress) {
  if (report == nullptr) {
    solve_silent(machine_solve_path(), state, p);
  } else {
    solve_reported(state, p, report, progress);
  }
}

}  // namespace settle
