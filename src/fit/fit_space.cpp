#include "fit/fit_space.h"

#include <cmath>

namespace settle {

namespace {

constexpr int NPROBABILITIES = 5;

struct FittedField {
  const char* name;
  double ModelParameters::*field;
};

// The order of the fit-space coordinates: the probabilities first, then the positive quantities.
constexpr FittedField FITTED[NPARAM] = {
    {"lamda_ad", &ModelParameters::lamda_ad},
    {"lamda_bio", &ModelParameters::lamda_bio},
    {"rho1", &ModelParameters::rho1},
    {"rho2", &ModelParameters::rho2},
    {"biofilmed", &ModelParameters::biofilmed},
    {"delta", &ModelParameters::delta},
    {"gamma", &ModelParameters::gamma},
    {"cost", &ModelParameters::cost},
    {"phi", &ModelParameters::phi},
    {"meanx", &ModelParameters::meanx},
};

float coordinate_of(int k, double a) {
  if (k < NPROBABILITIES) return static_cast<float>(std::log(a / (1 - a)));
  return static_cast<float>(std::log(a));
}

}  // namespace

void to_fit_space(FloatVector p, const ModelParameters& parameters) {
  for (int k = 0; k < NPARAM; ++k) p[k + 1] = coordinate_of(k, parameters.*FITTED[k].field);
}

void from_fit_space(FloatVector p, ModelParameters& parameters) {
  for (int k = 0; k < NPARAM; ++k) {
    double coordinate = p[k + 1];
    parameters.*FITTED[k].field =
        k < NPROBABILITIES ? 1 / (1 + std::exp(-coordinate)) : std::exp(coordinate);
  }
  parameters.stdx = 0.1 * parameters.meanx;
}

bool check_fittable(const ModelParameters& parameters, std::FILE* err) {
  for (int k = 0; k < NPARAM; ++k) {
    double a = parameters.*FITTED[k].field;
    if (std::isfinite(coordinate_of(k, a))) continue;
    const char* rule =
        k < NPROBABILITIES ? "it must lie strictly between 0 and 1" : "it must be greater than 0";
    std::fprintf(err, "Cannot fit %s = %g: %s.\n", FITTED[k].name, a, rule);
    return false;
  }
  return true;
}

}  // namespace settle
