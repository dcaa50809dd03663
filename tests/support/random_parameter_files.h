#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "base/parameters.h"
#include "model/model_state.h"

namespace settle::testing {

/// A seeded source of parameter files over the whole range the reader accepts: narrow, wide, zero
/// and negative spreads of initial energy, means near 0, 20, the column boundaries and far above
/// 20, encounter probabilities near 0 and 1 and beyond them, increments that carry energies past
/// 20 and 30 or below 0, and immortal mode.
class RandomParameterFiles {
 public:
  explicit RandomParameterFiles(std::uint64_t seed) : engine_(seed) {}

  /// The text of the next file, every key in the reader's order.
  std::string next_file();

  /// A decision table of runs of rows, each row codes drawn at random in every cell (the cells
  /// above 20 included, which the model never writes), changing at a few random steps.
  DecisionTable next_table();

 private:
  double uniform(double low, double high);
  int below(int count);
  double probability();
  double energy_mean();
  double spread();
  std::mt19937_64 engine_;
};

}  // namespace settle::testing
