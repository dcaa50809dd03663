#include "model/backward_induction.h"

#include <array>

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

void solve_backward(ModelState& state, const ModelParameters& p, std::FILE* report,
                    std::FILE* progress) {
  // the terms of each level once, not at every step
  std::array<LevelTerms, XMAX + 1> terms;
  for (int x = 1; x <= XMAX; ++x) terms[x] = level_terms(x, p);
  for (int t = TMAX - 1; t >= 0; --t) {
    state.t = t;
    if (report != nullptr && progress != nullptr) std::fprintf(progress, "Time: %5d\r", t);
    state.fitness_now[0] = 0;
    state.decision_table[t][0] = CODE_DEAD;
    if (report != nullptr) std::fputs(REPORT_HEADER, report);
    for (int x = 1; x <= XMAX; ++x) {
      state.x = x;
      decide_level(state, p, terms[x]);
      if (report != nullptr) {
        std::fprintf(report, "%2i %2i %2i %2i %2i %.4lg\n", t, x, state.d1, state.d2, state.d3,
                     state.fitness_now[x]);
      }
      state.decision_table[t][x] = decision_code(state.d1, state.d2, state.d3);
    }
    state.fitness_next = state.fitness_now;
  }
}

}  // namespace settle
