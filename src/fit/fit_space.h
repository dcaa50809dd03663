#pragma once

#include <cstdio>

#include "base/parameter_keys.h"
#include "base/parameters.h"
#include "numeric/offset_array.h"

namespace settle {

/// Number of fitted parameters, the dimension of the fit space.
constexpr int NPARAM = NFITTED;

/// Writes p[1..10] from the ten fitted parameters in the key table's fit-space order: logits of
/// the five probabilities, logarithms of the five positive quantities.
void to_fit_space(FloatVector p, const ModelParameters& parameters);

/// Sets the ten fitted parameters from p[1..10], and stdx to 0.1 * meanx.
void from_fit_space(FloatVector p, ModelParameters& parameters);

/// The fit coordinate of a fitted key's value, in double precision.
double fit_coordinate_of(const ParameterKey& key, double value);

/// The value of a fitted key at a fit coordinate: what from_fit_space sets for it.
double fitted_value_at(const ParameterKey& key, double coordinate);

/// A fit moves the spread of the initial energies with their mean: stdx = 0.1 * meanx.
void tie_stdx_to_meanx(ModelParameters& parameters);

/// True when every fitted parameter has a finite fit coordinate; otherwise writes one line about
/// the first one that has none, in fit-space order, to `err`.
bool check_fittable(const ModelParameters& parameters, std::FILE* err);

}  // namespace settle
