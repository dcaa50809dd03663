#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/parameter_keys.h"
#include "base/parameters.h"
#include "fit/multinomial.h"
#include "fit/observations.h"
#include "fit/profile.h"
#include "fit/search_space.h"
#include "model/model_state.h"

namespace settle {

/// What the console says about a trusted fit after its final values.
struct FitSummary {
  double objective = 0;  // at the answer
  // With profiles: each free parameter's interval (by fit coordinate).
  const std::array<ProfileInterval, NFITTED + 1>* intervals = nullptr;
  // Under the multinomial: how well the answer fits, and the parameters the data determine.
  std::optional<GoodnessOfFit> goodness;
  int determined = 0;
};

/// The summary at the answer, whose values `parameters` hold: the goodness of fit when the
/// observations hold counts (the model and the workspace are overwritten for its curve), and the
/// determined parameters: those the profiles find determined, or without profiles every free one.
FitSummary summarise_fit(const ModelParameters& parameters, ModelState& model,
                         ExpectedWorkspace& workspace, const Observations& observations,
                         const SearchSpace& space, double objective,
                         const std::array<ProfileInterval, NFITTED + 1>* intervals);

/// Writes, with profiles, one line per free parameter (its value, its 95 % interval and whether
/// the data determine it); under the multinomial, the deviance line; and last the objective,
/// named: "Pseudo-Likelihood: " or "Multinomial half-deviance: ".
void write_fit_summary(std::FILE* out, const FitSummary& summary, const SearchSpace& space,
                       const ModelParameters& parameters);

/// The fit report's columns of the goodness of fit (deviance, deviance_df, cells, small_cells)
/// as header and value pairs; none without it.
std::vector<std::pair<std::string, std::string>> goodness_columns(const FitSummary& summary);

}  // namespace settle
