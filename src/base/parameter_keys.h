#pragma once

#include "base/parameters.h"

namespace settle {

enum class KeyKind { REAL, INTEGER };

/// How a fitted parameter maps to its fit-space coordinate.
enum class FitScale {
  NOT_FITTED,
  PROBABILITY,  // logit: the value lies strictly between 0 and 1
  POSITIVE,     // logarithm: the value is greater than 0
};

/// One key of the parameter file and everything the program knows about it.
struct ParameterKey {
  const char* name;
  KeyKind kind;
  double ModelParameters::*real_field;  // REAL keys, null otherwise
  int ModelParameters::*integer_field;  // INTEGER keys, null otherwise
  double default_value;                 // the field's value when the file does not set it
  FitScale fit_scale;
  int fit_coordinate;  // 1..NFITTED: the coordinate in the fit space; 0 when not fitted
  int report_column;   // 1..NFITTED: the place in the fitted-value lists and the fit report
  int console_digits;  // significant digits of the console's fitted-value lists
};

constexpr int NFITTED = 10;

/// A real key that is not fitted; it defaults to 0.
constexpr ParameterKey real_key(const char* name, double ModelParameters::*field) {
  return {name, KeyKind::REAL, field, nullptr, 0, FitScale::NOT_FITTED, 0, 0, 0};
}

/// A real key that is fitted; it defaults to 0.
constexpr ParameterKey fitted_real_key(const char* name, double ModelParameters::*field,
                                       FitScale scale, int fit_coordinate, int report_column,
                                       int console_digits) {
  return {name,  KeyKind::REAL,  field,         nullptr,       0,
          scale, fit_coordinate, report_column, console_digits};
}

/// An integer key; integers are never fitted.
constexpr ParameterKey integer_key(const char* name, int ModelParameters::*field,
                                   int default_value) {
  return {name, KeyKind::INTEGER, nullptr, field, double(default_value), FitScale::NOT_FITTED, 0, 0,
          0};
}

/// The keys in the order the reader looks for them and the fitted parameter file writes them.
/// A fitted key names its fit-space coordinate, its place in the fitted-value lists and the fit
/// report, and its digits in the console lists.
inline constexpr ParameterKey PARAMETER_KEYS[NKEYS] = {
    fitted_real_key("lamda_ad", &ModelParameters::lamda_ad, FitScale::PROBABILITY, 1, 1, 3),
    fitted_real_key("lamda_bio", &ModelParameters::lamda_bio, FitScale::PROBABILITY, 2, 2, 3),
    fitted_real_key("rho1", &ModelParameters::rho1, FitScale::PROBABILITY, 3, 3, 3),
    fitted_real_key("rho2", &ModelParameters::rho2, FitScale::PROBABILITY, 4, 4, 3),
    real_key("sigma_ad", &ModelParameters::sigma_ad),
    real_key("sigma_bio", &ModelParameters::sigma_bio),
    real_key("adults", &ModelParameters::adults),
    fitted_real_key("biofilmed", &ModelParameters::biofilmed, FitScale::PROBABILITY, 5, 9, 3),
    fitted_real_key("phi", &ModelParameters::phi, FitScale::POSITIVE, 9, 7, 1),
    fitted_real_key("delta", &ModelParameters::delta, FitScale::POSITIVE, 6, 5, 1),
    fitted_real_key("gamma", &ModelParameters::gamma, FitScale::POSITIVE, 7, 6, 1),
    fitted_real_key("cost", &ModelParameters::cost, FitScale::POSITIVE, 8, 8, 1),
    real_key("adult_prop", &ModelParameters::adult_prop),
    real_key("biofilm_prop", &ModelParameters::biofilm_prop),
    fitted_real_key("meanx", &ModelParameters::meanx, FitScale::POSITIVE, 10, 10, 1),
    real_key("stdx", &ModelParameters::stdx),
    integer_key("simulate", &ModelParameters::simulate, 0),
    integer_key("immortal", &ModelParameters::immortal, 0),
    integer_key("fitmodel", &ModelParameters::fitmodel, 0),
    integer_key("real_N", &ModelParameters::real_N, 1),
};

/// The key of fit-space coordinate `coordinate` (1..NFITTED).
constexpr const ParameterKey& fitted_key(int coordinate) {
  for (const ParameterKey& key : PARAMETER_KEYS) {
    if (key.fit_coordinate == coordinate) return key;
  }
  return PARAMETER_KEYS[0];  // not reached for a coordinate in range: checked below
}

/// The fitted key in place `column` (1..NFITTED) of the fitted-value lists and the fit report.
constexpr const ParameterKey& report_key(int column) {
  for (const ParameterKey& key : PARAMETER_KEYS) {
    if (key.report_column == column) return key;
  }
  return PARAMETER_KEYS[0];
}

/// A key's value as a double, whatever its kind.
constexpr double key_value(const ModelParameters& parameters, const ParameterKey& key) {
  return key.kind == KeyKind::REAL ? parameters.*key.real_field
                                   : static_cast<double>(parameters.*key.integer_field);
}

namespace key_table_checks {

// Each of 1..NFITTED names exactly one fitted key, in both orders, and only fitted keys have one.
constexpr bool fitted_places_are_a_permutation(int ParameterKey::*place) {
  for (int n = 1; n <= NFITTED; ++n) {
    int holders = 0;
    for (const ParameterKey& key : PARAMETER_KEYS) holders += key.*place == n ? 1 : 0;
    if (holders != 1) return false;
  }
  for (const ParameterKey& key : PARAMETER_KEYS) {
    bool fitted = key.fit_scale != FitScale::NOT_FITTED;
    if (fitted != (key.*place != 0) || key.*place < 0 || key.*place > NFITTED) return false;
  }
  return true;
}

// Each key has the one field of its kind, and the record's own defaults are the table's.
constexpr bool fields_and_defaults_agree() {
  const ModelParameters defaults{};
  for (const ParameterKey& key : PARAMETER_KEYS) {
    bool real = key.kind == KeyKind::REAL;
    if (real != (key.real_field != nullptr) || real == (key.integer_field != nullptr)) return false;
    if (!real && key.fit_scale != FitScale::NOT_FITTED) return false;
    if (key_value(defaults, key) != key.default_value) return false;
  }
  return true;
}

// The fit space puts the probabilities first.
constexpr bool probabilities_come_first() {
  for (int n = 2; n <= NFITTED; ++n) {
    if (fitted_key(n - 1).fit_scale == FitScale::POSITIVE &&
        fitted_key(n).fit_scale == FitScale::PROBABILITY) {
      return false;
    }
  }
  return true;
}

static_assert(fitted_places_are_a_permutation(&ParameterKey::fit_coordinate));
static_assert(fitted_places_are_a_permutation(&ParameterKey::report_column));
static_assert(fields_and_defaults_agree());
static_assert(probabilities_come_first());

}  // namespace key_table_checks

}  // namespace settle
