#include "fit/search_space.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text_input.h"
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

// The words of a bounds line before its comment; a NUL ends the line as it ends a C string.
std::vector<std::string> words_of_line(const std::string& line) {
  std::string text = line.substr(0, line.find('\0'));
  text = text.substr(0, text.find('#'));
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t\n\v\f\r", at);
    if (at == std::string::npos) return words;
    std::size_t end = std::min(text.find_first_of(" \t\n\v\f\r", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
}

// A word as a message quotes it: a long one cut short.
std::string shown(const std::string& word) {
  constexpr std::size_t MOST = 40;
  return word.size() <= MOST ? word : word.substr(0, MOST) + "...";
}

// Converts one bound; false after one line on `err` when it is not a plain decimal number (a
// hexadecimal number, nan, inf, a word) or lies beyond the range of a double.
bool take_bound(const std::string& word, const char* name, const std::string& where, double& value,
                std::FILE* err) {
  std::size_t position = 0;
  if (decimal_real_length(word, 0) != word.size() || !parse_decimal_real(word, position, value)) {
    std::fprintf(err, "%s: %s bound '%s' is not a decimal number.\n", where.c_str(), name,
                 shown(word).c_str());
    return false;
  }
  if (!std::isfinite(value)) {
    std::fprintf(err, "%s: %s bound '%s' lies beyond the range of numbers.\n", where.c_str(), name,
                 shown(word).c_str());
    return false;
  }
  return true;
}

// Checks and stores one line "key lower upper"; false after one line on `err`.
bool take_bounds_line(const std::string& line, const std::string& path, int line_number,
                      FitBounds& bounds, FixedSet& seen, std::FILE* err) {
  const std::vector<std::string> words = words_of_line(line);
  if (words.empty()) return true;  // blank or comment
  const std::string where = "Bounds file " + path + ", line " + std::to_string(line_number);
  const ParameterKey* key = fitted_key_named(words[0]);
  if (key == nullptr) {
    std::fprintf(err, "%s: '%s' is not a fitted parameter.\n", where.c_str(),
                 shown(words[0]).c_str());
    return false;
  }
  const char* name = key->name;
  const int k = key->fit_coordinate;
  if (seen[k]) {
    std::fprintf(err, "%s: %s appears twice.\n", where.c_str(), name);
    return false;
  }
  seen[k] = true;
  if (words.size() < 3) {
    std::fprintf(err, "%s: %s needs two numbers, lower and upper.\n", where.c_str(), name);
    return false;
  }
  double lower = 0;
  double upper = 0;
  if (!take_bound(words[1], name, where, lower, err) ||
      !take_bound(words[2], name, where, upper, err)) {
    return false;
  }
  if (words.size() > 3) {
    std::fprintf(err, "%s: %s has '%s' after its two bounds; only a comment (#) may follow them.\n",
                 where.c_str(), name, shown(words[3]).c_str());
    return false;
  }
  if (!(lower < upper)) {
    std::fprintf(err, "%s: %s lower bound %g must be below its upper %g.\n", where.c_str(), name,
                 lower, upper);
    return false;
  }
  if (!in_range(*key, lower) || !in_range(*key, upper)) {
    std::fprintf(err, "%s: %s bounds must lie %s.\n", where.c_str(), name, range_rule(*key));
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

bool read_fit_bounds_stream(std::FILE* stream, const std::string& path, FitBounds& bounds,
                            std::FILE* err) {
  FixedSet seen{};
  std::string line;
  int line_number = 0;
  // Whole lines, however long: a line is never taken for two.
  while (read_limited_line(stream, std::string::npos, line)) {
    // An editor's byte-order mark shows as nothing: the first key reads as it looks.
    if (++line_number == 1) drop_byte_order_mark(line);
    if (!take_bounds_line(line, path, line_number, bounds, seen, err)) return false;
  }
  for (int k = 1; k <= NFITTED; ++k) {
    if (seen[k]) continue;
    std::fprintf(err, "Bounds file %s: no line for %s.\n", path.c_str(), fitted_key(k).name);
    return false;
  }
  return true;
}

bool read_fit_bounds(const std::string& path, FitBounds& bounds, std::FILE* err) {
  std::FILE* stream = open_input(path.c_str(), "r");
  if (stream == nullptr) {
    std::fprintf(err, "Cannot open %s.\n", path.c_str());
    return false;
  }
  bool good = read_fit_bounds_stream(stream, path, bounds, err);
  std::fclose(stream);
  return good;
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
  space.bounded = start_inside;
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
    space.lowest[i] = bounds.lower[k];
    space.highest[i] = bounds.upper[k];
    // the start as a coordinate: single precision, as the plain fit has it; a start inside its
    // bounds stays inside the box, whatever the rounding of the maps does
    space.start[i] = static_cast<float>(fit_coordinate_of(key, value));
    if (inside)
      space.start[i] = std::fmin(std::fmax(space.start[i], space.lower[i]), space.upper[i]);
  }
  return true;
}

double free_value_at(const SearchSpace& space, int i, double coordinate) {
  const double value = fitted_value_at(fitted_key(space.coordinate[i]), coordinate);
  if (!space.bounded) return value;
  if (coordinate <= space.lower[i]) return space.lowest[i];
  if (coordinate >= space.upper[i]) return space.highest[i];
  return std::fmin(std::fmax(value, space.lowest[i]), space.highest[i]);
}

void set_search_point(const SearchSpace& space, const double* x, ModelParameters& p) {
  for (int k = 1; k <= NFITTED; ++k) {
    const ParameterKey& key = fitted_key(k);
    p.*key.real_field = space.base.*key.real_field;
  }
  for (int i = 0; i < space.count; ++i) {
    const ParameterKey& key = fitted_key(space.coordinate[i]);
    p.*key.real_field = free_value_at(space, i, x[i]);
  }
  tie_stdx_to_meanx(p);
}

}  // namespace settle
