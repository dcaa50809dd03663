#include "support/random_parameter_files.h"

#include <cmath>
#include <cstdio>

#include "base/parameter_keys.h"

namespace settle::testing {

double RandomParameterFiles::uniform(double low, double high) {
  // 53 random bits, so that a draw is the same on every platform
  const double unit = static_cast<double>(engine_() >> 11) * 0x1p-53;
  return low + (high - low) * unit;
}

int RandomParameterFiles::below(int count) {
  return static_cast<int>(engine_() % static_cast<std::uint64_t>(count));
}

// adult_prop and biofilm_prop: anywhere, next to 0 (the smallest deviate is about 4.7e-10), next
// to 1 (the largest is 0.99999988), exactly at either, and outside [0, 1].
double RandomParameterFiles::probability() {
  switch (below(8)) {
    case 0:
      return std::pow(10.0, uniform(-11, -3));
    case 1:
      return 1 - std::pow(10.0, uniform(-9, -2));
    case 2:
      return below(2) == 0 ? 0.0 : 1.0;
    case 3:
      return uniform(-0.3, 1.5);
    default:
      return uniform(0, 1);
  }
}

// meanx: on and next to the column boundaries (0, the integers, 20, 30), far above 20, below 0.
double RandomParameterFiles::energy_mean() {
  const double column = below(32);
  switch (below(7)) {
    case 0:
      return column;
    case 1:
      return column + (below(2) == 0 ? 1 : -1) * std::pow(10.0, uniform(-9, -1));
    case 2:
      return uniform(20, 1000);
    case 3:
      return uniform(-30, 0.5);
    default:
      return uniform(0, 25);
  }
}

// stdx: 0, tiny, narrow, wide and huge, either sign (the cohort's spread is the same).
double RandomParameterFiles::spread() {
  double sd = 0;
  switch (below(6)) {
    case 0:
      sd = 0;
      break;
    case 1:
      sd = std::pow(10.0, uniform(-5, -1));
      break;
    case 2:
      sd = uniform(0.05, 1);
      break;
    case 3:
      sd = uniform(1, 15);
      break;
    case 4:
      sd = std::pow(10.0, uniform(1, 3));
      break;
    default:
      sd = uniform(0, 4);
      break;
  }
  return below(5) == 0 ? -sd : sd;
}

std::string RandomParameterFiles::next_file() {
  ModelParameters p;
  p.lamda_ad = uniform(0, 0.7);
  p.lamda_bio = uniform(0, 0.7);
  p.rho1 = below(8) == 0 ? uniform(0, 1.2) : uniform(0.6, 1);
  p.rho2 = uniform(0.2, 1);
  p.sigma_ad = uniform(0, 2);
  p.sigma_bio = uniform(0, 2);
  p.adults = uniform(0, 3);
  p.biofilmed = uniform(0, 3);
  p.phi = uniform(0, 5);
  // increments of either sign, now and then large enough to cross several columns a step
  const double reach = below(4) == 0 ? 12 : 3;
  p.delta = uniform(-1, reach);
  p.gamma = uniform(-1, reach);
  p.cost = uniform(-1, reach);
  p.adult_prop = probability();
  p.biofilm_prop = probability();
  p.meanx = energy_mean();
  p.stdx = spread();
  p.simulate = 1;
  p.immortal = below(5) != 0 ? 0 : below(4) == 0 ? -below(100) - 1 : below(150) + 1;
  p.fitmodel = 0;
  p.real_N = 100;
  std::string text;
  char line[128];
  for (const ParameterKey& key : PARAMETER_KEYS) {
    if (key.kind == KeyKind::REAL) {
      std::snprintf(line, sizeof line, "%s %.17g\n", key.name, p.*key.real_field);
    } else {
      std::snprintf(line, sizeof line, "%s %d\n", key.name, p.*key.integer_field);
    }
    text += line;
  }
  return text;
}

DecisionTable RandomParameterFiles::next_table() {
  static constexpr int CODES[] = {
      0, CODE_DEAD, CODE_STAY, CODE_EITHER, CODE_ADULT_ONLY, CODE_BIOFILM_ONLY, CODE_REJECT_BOTH};
  DecisionTable table{};
  DecisionRow row{};
  for (int t = 0; t <= TMAX; ++t) {
    if (t == 0 || below(12) == 0) {
      for (int& cell : row) cell = CODES[below(7)];
    }
    table[t] = row;
  }
  return table;
}

}  // namespace settle::testing
