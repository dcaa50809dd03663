#pragma once

#include <cstdio>

#include "fit/fit_choices.h"
#include "fit/fit_driver.h"
#include "fit/optimizer.h"
#include "sim/expected_settlement.h"

namespace settle {

/// The library's names of the methods that `global` and `local` run.
inline constexpr const char* GLOBAL_ALGORITHM = "GN_CRS2_LM";
inline constexpr const char* POLISH_ALGORITHM = "LN_SBPLX";
inline constexpr const char* LOCAL_ALGORITHM = "LN_NELDERMEAD";

/// The phases that the choices ask for over `dimension` free coordinates: for `global` its method
/// and the local polish, for `local` the local method alone; none for the simplex. GN_CRS2_LM
/// keeps CRS2_POPULATION_PER_COORDINATE * (dimension + 1) points unless the choices say otherwise.
std::vector<SearchPhase> search_phases(const FitChoices& choices, int dimension);

/// The fitting road with the choices of a trusted fit: the same console report as the plain
/// fit (the optimizers' progress on `err`), then the curve, the profiles, the report and the
/// fitted parameter file that the options ask for. Returns the exit status.
int run_trusted_fit(FitRecords& records, ExpectedWorkspace& workspace, const FitOptions& options,
                    const FitChoices& choices, const SearchRunner& search, std::FILE* out,
                    std::FILE* err);

}  // namespace settle
