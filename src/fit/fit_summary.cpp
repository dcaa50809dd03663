/*
 * Judges a fit at its answer and words the result for the console and the report. summarise_fit
 * gathers the numbers once, and both writers read that summary, so console and report agree on the
 * deviance and its degrees of freedom. Whether the observations hold counts decides if there is a
 * goodness of fit, and that in turn selects the closing lines and the extra report columns.
 */
#include "fit/fit_summary.h"

#include <cmath>

#include "fit/fit_outputs.h"
#include "model/backward_induction.h"

namespace settle {

namespace {

// Solves the model afresh at p: the terminal fitness is set first, the backward pass then leaves
// the decision table, and the expected curve is computed from that table. Whatever the model and
// workspace held before is lost.
GoodnessOfFit goodness_at(const ModelParameters& p, ModelState& model, ExpectedWorkspace& workspace,
                          const CohortCounts& counts) {
  terminal_fitness(model, p, nullptr);
  solve_backward(model, p, nullptr, nullptr);
  ExpectedCurve curve;
  expected_curve(model.decision_table, p, workspace, curve);
  return goodness_of_fit(curve, counts);
}

// Whether the data determine a free parameter, and if not which bound its interval reaches: the
// bounds that the profile cannot tell its ends from, the very ones that keep it from being
// identified. A whole grid spacing would call an end half the range away a bound's with 3 points.
const char* determination(const ProfileInterval& interval) {
  // Comes first, so the bound flags matter just for an interval that is not identified.
  if (interval.identified) return "determined";
  if (interval.reaches_lower && interval.reaches_upper) {
    return "not determined: reaches both bounds";
  }
  if (interval.reaches_lower) return "not determined: reaches the lower bound";
  return "not determined: reaches the upper bound";
}

void write_profile_lines(std::FILE* out, const FitSummary& s, const SearchSpace& space,
                         const ModelParameters& p) {
  std::fputs("95 % profile intervals:\n", out);
  for (int column = 1; column <= NFITTED; ++column) {
    const ParameterKey& key = report_key(column);
    // Looks the key up among the free coordinates; a fixed parameter finds no match and gets no
    // line. The outer loop keeps the lines in report order.
    for (int i = 0; i < space.count; ++i) {
      if (space.coordinate[i] != key.fit_coordinate) continue;
      const ProfileInterval& interval = (*s.intervals)[key.fit_coordinate];
      if (!interval.known) continue;
      std::fprintf(out, "%-9s %10.4g  [%.4g, %.4g]  %s\n", key.name, p.*key.real_field,
                   interval.low, interval.high, determination(interval));
    }
  }
}

}  // namespace

FitSummary summarise_fit(const ModelParameters& parameters, ModelState& model,
                         ExpectedWorkspace& workspace, const Observations& observations,
                         const SearchSpace& space, double objective,
                         const std::array<ProfileInterval, NFITTED + 1>* intervals) {
  FitSummary s;
  s.objective = objective;
  // Keeps the caller's pointer, not a copy: the array must outlive any use of the summary's
  // intervals.
  s.intervals = intervals;
  s.determined = space.count;
  if (intervals != nullptr) {
    // Counting restarts from zero, replacing the number of free parameters. With 7 free and 5 of
    // them identified the result is 5; without profiles it stays 7.
    s.determined = 0;
    for (const ProfileInterval& interval : *intervals) {
      if (interval.known && interval.identified) ++s.determined;
    }
  }
  // Without counts the model and workspace are left untouched.
  if (observations.counts) {
    s.goodness = goodness_at(parameters, model, workspace, *observations.counts);
  }
  return s;
}

void write_fit_summary(std::FILE* out, const FitSummary& s, const SearchSpace& space,
                       const ModelParameters& p) {
  if (s.intervals != nullptr) write_profile_lines(out, s, space, p);
  if (!s.goodness) {
    write_pseudo_likelihood(out, s.objective);
    return;
  }
  const GoodnessOfFit& g = *s.goodness;
  std::fprintf(out,
               "Deviance: %f on %d degrees of freedom (%d cells with p > 0, %d of them with an "
               "expected count below 5)\n",
               g.deviance, deviance_degrees_of_freedom(g, s.determined), g.cells, g.small_cells);
  // printf shows the sign of a NaN, which means nothing
  std::fprintf(out, "Multinomial half-deviance: %f\n",
               std::isnan(s.objective) ? std::fabs(s.objective) : s.objective);
}

// Passes the same determined count as the console's deviance line. An empty list adds no columns
// to the report.
std::vector<std::pair<std::string, std::string>> goodness_columns(const FitSummary& s) {
  if (!s.goodness) return {};
  const GoodnessOfFit& g = *s.goodness;
  char deviance[64];
  // Seventeen digits let the double be read back exactly, and even with sign and exponent the text
  // fits well within 64 characters.
  std::snprintf(deviance, sizeof deviance, "%.17g", g.deviance);
  return {{"deviance", deviance},
          {"deviance_df", std::to_string(deviance_degrees_of_freedom(g, s.determined))},
          {"cells", std::to_string(g.cells)},
          {"small_cells", std::to_string(g.small_cells)}};
}

}  // namespace settle
