/*
 * Maps fitted parameters to unbounded coordinates and back, so that a search can step freely and
 * still get valid values. The two scalar functions are inverses of each other, apart from
 * rounding; the vector functions apply them key by key, and the check uses the same forward
 * mapping.
 */
#include "fit/fit_space.h"

#include <cmath>

namespace settle {

double fit_coordinate_of(const ParameterKey& key, double value) {
  // The logit: 0.5 maps to 0 and 0.2 to log(0.25), about -1.386.
  if (key.fit_scale == FitScale::PROBABILITY) return std::log(value / (1 - value));
  return std::log(value);
}

double fitted_value_at(const ParameterKey& key, double coordinate) {
  if (key.fit_scale == FitScale::PROBABILITY) return 1 / (1 + std::exp(-coordinate));
  return std::exp(coordinate);
}

void tie_stdx_to_meanx(ModelParameters& parameters) {
  parameters.stdx = 0.1 * parameters.meanx;
}

void to_fit_space(FloatVector p, const ModelParameters& parameters) {
  for (int k = 1; k <= NPARAM; ++k) {
    const ParameterKey& key = fitted_key(k);
    p[k] = static_cast<float>(fit_coordinate_of(key, parameters.*key.real_field));
  }
}

void from_fit_space(FloatVector p, ModelParameters& parameters) {
  for (int k = 1; k <= NPARAM; ++k) {
    const ParameterKey& key = fitted_key(k);
    parameters.*key.real_field = fitted_value_at(key, p[k]);
  }
  // Comes after the loop so that it uses the new meanx.
  tie_stdx_to_meanx(parameters);
}

bool check_fittable(const ModelParameters& parameters, std::FILE* err) {
  for (int k = 1; k <= NPARAM; ++k) {
    const ParameterKey& key = fitted_key(k);
    double a = parameters.*key.real_field;
    // Tests the float that to_fit_space would store. A probability of 1 gives infinity, a zero
    // minus infinity and a negative value NaN, so one test catches them all.
    if (std::isfinite(static_cast<float>(fit_coordinate_of(key, a)))) continue;
    const char* rule = key.fit_scale == FitScale::PROBABILITY
                           ? "it must lie strictly between 0 and 1"
                           : "it must be greater than 0";
    std::fprintf(err, "Cannot fit %s = %g: %s.\n", key.name, a, rule);
    return false;
  }
  return true;
}

}  // namespace settle
