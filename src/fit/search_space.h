#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "base/parameter_keys.h"
#include "base/parameters.h"

namespace settle {

/// Bounds of the fitted parameters in their own units, indexed by fit coordinate 1..NFITTED
/// (index 0 unused).
struct FitBounds {
  std::array<double, NFITTED + 1> lower{};
  std::array<double, NFITTED + 1> upper{};
};

/// The documented default bounds.
FitBounds default_fit_bounds();

/// Reads a bounds file of lines "key lower upper", one for each fitted key ('#' starts a comment);
/// false, after one line on `err` naming the file (and the line), when it cannot be opened or a
/// key is unknown, repeated or missing, a bound is not a plain decimal number, something other than
/// a comment follows the two bounds, lower is not below upper, or a bound lies outside the
/// parameter's range.
bool read_fit_bounds(const std::string& path, FitBounds& bounds, std::FILE* err);

/// As read_fit_bounds, from an open stream; `path` names it in the messages.
bool read_fit_bounds_stream(std::FILE* stream, const std::string& path, FitBounds& bounds,
                            std::FILE* err);

/// Which fitted parameters keep their file values, by fit coordinate 1..NFITTED.
using FixedSet = std::array<bool, NFITTED + 1>;

/// The fitted key named `name`, or null when no fitted key has that name.
const ParameterKey* fitted_key_named(const std::string& name);

/// Fills `fixed` from a comma-separated list of fitted keys; false when a name is not one.
bool parse_fixed_keys(const std::string& list, FixedSet& fixed);

/// The space a search runs in: the free fit coordinates inside their bounds, around the file's
/// values, which the fixed parameters keep.
struct SearchSpace {
  ModelParameters base;
  int count = 0;                          // free coordinates
  std::array<int, NFITTED> coordinate{};  // fit coordinate 1..NFITTED of each free one
  std::array<double, NFITTED> lower{};    // fit-space bounds of each free one
  std::array<double, NFITTED> upper{};
  std::array<double, NFITTED> start{};  // fit-space value of the file's value
  // The same bounds in the parameters' own units, which a point of a bounded search never
  // leaves: the maps to and from the fit scale round, and exp(log(10)) is 10.000000000000002.
  bool bounded = false;
  std::array<double, NFITTED> lowest{};
  std::array<double, NFITTED> highest{};
};

/// Builds the space. With `start_inside`, false after one line on `err` when a free parameter's
/// file value lies outside its bounds; without, such a start is kept where it is (a search
/// without bounds starts there).
bool make_search_space(const ModelParameters& start, const FitBounds& bounds, const FixedSet& fixed,
                       bool start_inside, SearchSpace& space, std::FILE* err);

/// The value of free coordinate i at fit-space value `coordinate`; in a bounded space, within the
/// bounds in the parameter's own units, and at a bound exactly where the coordinate is at or
/// beyond the box's side.
double free_value_at(const SearchSpace& space, int i, double coordinate);

/// Sets the free parameters from x[0..count-1] (each as free_value_at gives it), the fixed ones
/// to their file values, and stdx to 0.1 * meanx; every other field is left as it is.
void set_search_point(const SearchSpace& space, const double* x, ModelParameters& parameters);

}  // namespace settle
