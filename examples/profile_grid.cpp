// The profile likelihood of one coverage-study dataset over an exhaustive grid, where no search
// can miss: the listed fitted parameters are free, the others held at the truth's values, and
// every point of the grid is scored by the exact multinomial objective. For each free parameter k
// it prints W_k, twice the rise of k's profile at the truth's value over the grid's lowest value,
// so that the coverage study's W_k can be had without searches for up to three free parameters.
//
// Usage: settle_profile_grid FOLDER KEY[,KEY[,KEY]] STEP[,STEP[,STEP]]
//   FOLDER holds truth.ini and observed.txt (as examples/coverage.sh makes them); each STEP is
//   the grid's spacing on the key's fit scale (a logarithm or a logit), the grid passing through
//   the truth's value and reaching both default bounds. One line on standard output:
//   FOLDER  points  lowest  W_k...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/parameter_keys.h"
#include "base/parameters.h"
#include "fit/exact_objective.h"
#include "fit/fit_space.h"
#include "fit/observation_counts.h"
#include "fit/search_space.h"
#include "model/model_state.h"
#include "sim/expected_settlement.h"

namespace {

using namespace settle;

struct FreeKey {
  const ParameterKey* key = nullptr;
  std::vector<double> values;  // the grid, in the key's own units
  std::size_t truth = 0;       // the index of the truth's value
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

// The grid through the truth's value with `step` on the fit scale, within the default bounds.
FreeKey grid_of(const ParameterKey& key, double truth, double step) {
  const FitBounds bounds = default_fit_bounds();
  const double low = fit_coordinate_of(key, bounds.lower[key.fit_coordinate]);
  const double high = fit_coordinate_of(key, bounds.upper[key.fit_coordinate]);
  const double at = fit_coordinate_of(key, truth);
  FreeKey free{&key, {}, 0};
  for (long k = -static_cast<long>(std::floor((at - low) / step)); at + k * step <= high; ++k) {
    if (k == 0) free.truth = free.values.size();
    free.values.push_back(k == 0 ? truth : fitted_value_at(key, at + k * step));
  }
  return free;
}

// Walks every point of the grid (the last key fastest) and keeps, for each free key, the lowest
// value where that key holds the truth's value.
struct GridWalk {
  std::vector<FreeKey>& keys;
  ModelParameters& parameters;
  const std::function<double()>& score;
  double lowest = HUGE_VAL;
  std::vector<double> at_truth = std::vector<double>(keys.size(), HUGE_VAL);
  std::vector<std::size_t> index = std::vector<std::size_t>(keys.size(), 0);
  long points = 0;

  void walk(std::size_t depth) {
    if (depth == keys.size()) {
      const double value = score();
      ++points;
      lowest = std::fmin(lowest, value);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (index[k] == keys[k].truth) at_truth[k] = std::fmin(at_truth[k], value);
      }
      return;
    }
    FreeKey& free = keys[depth];
    for (index[depth] = 0; index[depth] < free.values.size(); ++index[depth]) {
      parameters.*(free.key->real_field) = free.values[index[depth]];
      walk(depth + 1);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: settle_profile_grid FOLDER KEY[,KEY[,KEY]] STEP[,STEP[,STEP]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<std::string> names = split(argv[2]);
  const std::vector<std::string> steps = split(argv[3]);
  ModelParameters truth;
  if (read_parameters((folder + "/truth.ini").c_str(), truth).failure) {
    std::fprintf(stderr, "settle_profile_grid: cannot read %s/truth.ini\n", folder.c_str());
    return 1;
  }
  std::vector<FreeKey> keys;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const ParameterKey* key = fitted_key_named(names[k]);
    const double step = k < steps.size() ? std::atof(steps[k].c_str()) : 0;
    if (key == nullptr || !(step > 0) || names.size() != steps.size()) {
      std::fprintf(stderr, "settle_profile_grid: '%s' is no fitted key with a step above 0\n",
                   names[k].c_str());
      return 2;
    }
    keys.push_back(grid_of(*key, truth.*(key->real_field), step));
  }
  Observations observations;
  ObservationsRequest request;
  request.path = folder + "/observed.txt";
  request.multinomial = true;
  request.real_N = truth.real_N;
  if (!read_fit_observations(request, observations, stderr)) return 1;
  auto model = std::make_unique<ModelState>();
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  ModelParameters parameters = truth;
  ExactRecords exact{parameters, *model, workspace, curve, observations};
  const std::function<double()> score = [&] {
    tie_stdx_to_meanx(parameters);
    return exact_objective(exact);
  };
  GridWalk grid{keys, parameters, score};
  grid.walk(0);
  std::printf("%s\t%ld\t%.6f", folder.c_str(), grid.points, grid.lowest);
  for (const double value : grid.at_truth) std::printf("\t%.6f", 2 * (value - grid.lowest));
  std::printf("\n");
  return 0;
}
