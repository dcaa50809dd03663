#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fit/fit_choices.h"
#include "fit/fit_driver.h"
#include "fit/fit_outputs.h"
#include "fit/optimizer.h"
#include "fit/point_archive.h"
#include "fit/profile.h"
#include "fit/search_space.h"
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

/// The answer of a fit's searches: its point in the free coordinates and what it took.
struct FitAnswer {
  std::vector<double> x;
  double value = 0;
  FitResult result;  // how the last phase stopped, the evaluations, the value in single precision
  int starts = 1;    // independent starts of the search
  int agreed = 1;    // of them, those that reached the best value
};

/// What the searches of one fit read and overwrite.
struct FitContext {
  FitRecords& records;
  ExpectedWorkspace& workspace;
  const SearchSpace& space;
  const FitChoices& choices;
};

/// Searches the space as the choices say (the simplex, a local or a global search; none when
/// every parameter is fixed), offering every exact evaluation to `archive`. The simplex's vertex
/// values go to `out`, the searches' progress to `err`. Empty, or why there is no answer (one
/// line).
std::string find_fit_answer(const FitContext& fit, const FitOptions& options,
                            const SearchRunner& search, PointArchive& archive, FitAnswer& answer,
                            std::FILE* out, std::FILE* err);

/// Profiles every free parameter around the answer into `rows`; a better point found on the way
/// becomes the answer. Empty, or why the profiles could not be taken (one line).
std::string profile_fit_answer(const FitContext& fit, std::int64_t seed, PointArchive& archive,
                               FitAnswer& answer, std::vector<ProfileRow>& rows, std::FILE* err);

/// The simulated objective at the answer drawn again; the parameters are left at the answer.
Reevaluation reevaluate_answer(const FitContext& fit, const FitAnswer& answer);

/// The decimals that show `lower` apart from `higher` in fixed notation: 6, or more where six
/// print them alike, up to the 17 that tell any two doubles of these magnitudes apart.
int decimals_apart(double lower, double higher);

/// The threads the choices ask for (else the ones available), the grid points of a profile, and
/// the names of the objective and of the optimizer that the report gives.
int fit_threads(const FitChoices& choices);
int fit_profile_points(const FitChoices& choices);
const char* fit_objective_name(const FitChoices& choices);
std::string fit_optimizer_name(const FitChoices& choices);

}  // namespace settle
