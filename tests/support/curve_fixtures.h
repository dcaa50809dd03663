#pragma once

#include <string>
#include <vector>

#include "base/parameters.h"
#include "model/model_state.h"
#include "sim/expected_settlement.h"

namespace settle::testing {

// A deviate is a word times 1 / (2^31 - 1) rounded to single precision, so it is below 0.25 when
// the word is below (2^31 - 1)(0.25 - 2^-27), the midpoint under 0.25 (which rounds up to 0.25):
// words 1..536870895. Below 0.5 the midpoint is 0.5 - 2^-26: words 1..1073741791.
constexpr double WORDS = 2147483646.0;  // the generator's words 1..2^31 - 2
constexpr double BELOW_QUARTER = 536870895 / WORDS;
constexpr double BELOW_HALF = 1073741791 / WORDS;

/// One decision row at every step: codes by column, '0' for a cell without a code, cells 21..29
/// as given (the model never writes them, but the cohort reads them).
DecisionTable table_of(const std::string& columns);

/// The curve of a cohort of `fraction` of the larvae on one trajectory whose codes are written
/// down by hand, one per step, with adult_prop and biofilm_prop 0.25: each step settles the
/// unsettled share times the band probability of the code.
std::vector<ExpectedRow> curve_of_codes(const std::string& codes, double fraction = 1);

/// `text` `times` times over.
std::string repeated(const std::string& text, int times);

/// The codes of TMAX steps: `head`, then `rest` at every later step.
std::string steps(std::string head, char rest);

/// A cohort at meanx without spread, adult_prop and biofilm_prop 0.25, and the given increments.
ModelParameters hand_parameters(double meanx, double delta, double gamma, double cost);

}  // namespace settle::testing
