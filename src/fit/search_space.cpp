#include "fit/search_space.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fit/fit_space.h"

namespace settle {

namespace {

// A probability bound of 1e-4 is a logit of about -9.2: far beyond what 30 proportions of a
// cohort of 1000 can tell apart from 0.
constexpr double PROBABILITY_LOW = 1e-4;
constexpr double PROBABILITY_HIGH = 1 - 1e-4;

// Energies run from 0 to XMAX (20): a change per step of up to half of that, and an initial
// energy anywhere on the axis.
struct PositiveBound {
  const char* name;
  double lower, upper;
};
constexpr PositiveBound POSITIVE_BOUNDS[] = {
    {"delta", 0.01, 10}, {"gamma", 0.01, 10}, {"cost", 0.01, 10},
    {"phi", 0.01, 20},   {"meanx", 0.1, 20},
};

bool in_range(const ParameterKey& key, double value) {
  if (key.fit_scale == FitScale::PROBABILITY) return value > 0 && value < 1;
  return value > 0 && std::isfinite(value);
}

const char* range_rule(const ParameterKey& key) {
  return key.fit_scale == FitScale::PROBABILITY ? "strictly between 0 and 1" : "above 0";
}

bool read_number(const char*& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  if (end == text) return false;
  text = end;
  return true;
}

// Checks and stores one line "key lower upper"; false after one line on `err`.
bool take_bounds_line(const char* text, const std::string& path, int line_number, FitBounds& bounds,
                      FixedSet& seen, std::FILE* err) {
  char name[64] = {};
  int length = 0;
  if (std::sscanf(text, " %63[^ \t\r\n#]%n", name, &length) != 1) return true;  // blank or comment
  const ParameterKey* key = fitted_key_named(name);
  if (key == nullptr) {
    std::fprintf(err, "Bounds file %s, line %d: '%s' is not a fitted parameter.\n", path.c_str(),
                 line_number, name);
    return false;
  }
  const int k = key->fit_coordinate;
  if (seen[k]) {
    std::fprintf(err, "Bounds file %s, line %d: %s appears twice.\n", path.c_str(), line_number,
                 name);
    return false;
  }
  seen[k] = true;
  const char* rest = text + length;
  double lower = 0;
  double upper = 0;
  if (!read_number(rest, lower) || !read_number(rest, upper)) {
    std::fprintf(err, "Bounds file %s, line %d: %s needs two numbers, lower and upper.\n",
                 path.c_str(), line_number, name);
    return false;
  }
  if (!(lower < upper)) {
    std::fprintf(err, "Bounds file %s, line %d: %s lower bound %g must be below its upper %g.\n",
                 path.c_str(), line_number, name, lower, upper);
    return false;
  }
  if (!in_range(*key, lower) || !in_range(*key, upper)) {
    std::fprintf(err, "Bounds file %s, line %d: %s bounds must lie %s.\n", path.c_str(),
                 line_number, name, range_rule(*key));
    return false;
  }
  bounds.lower[k] = lower;
  bounds.upper[k] = upper;
  return true;
}

}  // namespace

FitBounds default_fit_bounds() {
  FitBounds bounds;
  for (int k = 1; k <= NFITTED; ++k) {
    const ParameterKey& key = fitted_key(k);
    bounds.lower[k] = PROBABILITY_LOW;
    bounds.upper[k] = PROBABILITY_HIGH;
    for (const PositiveBound& b : POSITIVE_BOUNDS) {
      if (std::strcmp(b.name, key.name) != 0) continue;
      bounds.lower[k] = b.lower;
      bounds.upper[k] = b.upper;
    }
  }
  return bounds;
}

bool read_fit_bounds(const std::string& path, FitBounds& bounds, std::FILE* err) {
  std::FILE* stream = open_input(path.c_str(), "r");
  if (stream == nullptr) {
    std::fprintf(err, "Cannot open %s.\n", path.c_str());
    return false;
  }
  FixedSet seen{};
  char line[256];
  int line_number = 0;
  bool good = true;
  while (good && std::fgets(line, sizeof line, stream) != nullptr) {
    ++line_number;
    good = take_bounds_line(line, path, line_number, bounds, seen, err);
  }
  std::fclose(stream);
  if (!good) return false;
  for (int k = 1; k <= NFITTED; ++k) {
    if (seen[k]) continue;
    std::fprintf(err, "Bounds file %s: no line for %s.\n", path.c_str(), fitted_key(k).name);
    return false;
  }
  return true;
}

const ParameterKey* fitted_key_named(const std::string& name) {
  for (const ParameterKey& key : PARAMETER_KEYS) {
    if (key.fit_scale != FitScale::NOT_FITTED && name == key.name) return &key;
  }
  return nullptr;
}

bool parse_fixed_keys(const std::string& list, FixedSet& fixed) {
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const ParameterKey* key = fitted_key_named(list.substr(at, comma - at));
    if (key == nullptr) return false;
    fixed[key->fit_coordinate] = true;
    at = comma + 1;
  }
  return true;
}

bool make_search_space(const ModelParameters& start, const FitBounds& bounds, const FixedSet& fixed,
                       bool start_inside, SearchSpace& space, std::FILE* err) {
  space = SearchSpace{};
  space.base = start;
  for (int k = 1; k <= NFITTED; ++k) {
    if (fixed[k]) continue;
    const ParameterKey& key = fitted_key(k);
    const double value = start.*key.real_field;
    const bool inside = value >= bounds.lower[k] && value <= bounds.upper[k];
    if (start_inside && !inside) {
      std::fprintf(err, "Cannot fit %s = %g: it must lie within its bounds, %g to %g.\n", key.name,
                   value, bounds.lower[k], bounds.upper[k]);
      return false;
    }
    const int i = space.count++;
    space.coordinate[i] = k;
    space.lower[i] = fit_coordinate_of(key, bounds.lower[k]);
    space.upper[i] = fit_coordinate_of(key, bounds.upper[k]);
    // the start as a coordinate: single precision, as the plain fit has it; a start inside its
    // bounds stays inside the box, whatever the rounding of the maps does
    space.start[i] = static_cast<float>(fit_coordinate_of(key, value));
    if (inside)
      space.start[i] = std::fmin(std::fmax(space.start[i], space.lower[i]), space.upper[i]);
  }
  return true;
}

void set_search_point(const SearchSpace& space, const double* x, ModelParameters& p) {
  for (int k = 1; k <= NFITTED; ++k) {
    const ParameterKey& key = fitted_key(k);
    p.*key.real_field = space.base.*key.real_field;
  }
  for (int i = 0; i < space.count; ++i) {
    const ParameterKey& key = fitted_key(space.coordinate[i]);
    p.*key.real_field = fitted_value_at(key, x[i]);
  }
  tie_stdx_to_meanx(p);
}

}  // namespace settle
