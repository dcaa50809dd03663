/*
 * Tests a fit's choices against each other and returns at the first conflict, so the order of the
 * tests decides which one is reported when several hold. A count takes part only above 0, a text
 * only when not empty and the tolerance only from 0 up, so options left at their defaults raise no
 * conflict.
 */
#include "fit/fit_choices.h"

namespace settle {

ChoiceConflict conflicting_choices(const FitChoices& c, int restarts) {
  const bool simplex = c.optimizer == OptimizerKind::SIMPLEX;
  const bool global = c.optimizer == OptimizerKind::GLOBAL;
  if (c.likelihood == LikelihoodKind::MULTINOMIAL && c.objective != ObjectiveKind::EXACT) {
    return ChoiceConflict::MULTINOMIAL_NEEDS_EXACT;
  }
  if (!c.profile_path.empty() && c.objective != ObjectiveKind::EXACT) {
    return ChoiceConflict::PROFILE_NEEDS_EXACT;
  }
  if (c.starts > 0 && !global) return ChoiceConflict::STARTS_NEED_GLOBAL;
  if (c.max_starts > 0 && !global) return ChoiceConflict::MAX_STARTS_NEED_GLOBAL;
  if ((!c.algorithm.empty() || !c.polish.empty()) && simplex) {
    return ChoiceConflict::ALGORITHM_NEEDS_SEARCH;
  }
  if (c.population > 0 && simplex) return ChoiceConflict::POPULATION_NEEDS_SEARCH;
  // Compared only when both are set: 9 starts with a maximum of 8 conflict, 8 with 8 do not.
  if (c.starts > 0 && c.max_starts > 0 && c.starts > c.max_starts) {
    return ChoiceConflict::STARTS_ABOVE_MAX_STARTS;
  }
  if (restarts > 0 && !simplex) return ChoiceConflict::RESTARTS_NEED_SIMPLEX;
  // with profiles the budget and the tolerance act on the profiles' searches
  if ((c.max_evaluations > 0 || c.tolerance >= 0) && simplex && c.profile_path.empty()) {
    return ChoiceConflict::BUDGET_NEEDS_SEARCH_OR_PROFILE;
  }
  return ChoiceConflict::NONE;
}

}  // namespace settle
