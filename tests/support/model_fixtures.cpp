/*
 * Gives tests a fixed parameter set and the decision table solved for a given one, setting the
 * terminal fitness before the backward pass runs on the same state.
 */
#include "support/model_fixtures.h"

#include <memory>

#include "model/backward_induction.h"

namespace settle::testing {

ModelParameters worked_example() {
  ModelParameters p;
  p.lamda_ad = 0.3, p.lamda_bio = 0.28, p.rho1 = 0.947, p.rho2 = 0.96;
  p.sigma_ad = 1.3, p.sigma_bio = 0.93, p.adults = 0.72, p.biofilmed = 0.88, p.phi = 2.2;
  p.delta = 1.0, p.gamma = 0.5, p.cost = 0.7;
  p.adult_prop = 0.05, p.biofilm_prop = 0.1, p.meanx = 8, p.stdx = 2;
  return p;
}

DecisionTable solved_table(const ModelParameters& parameters) {
  // The model state is large: keep it off the stack.
  auto model = std::make_unique<ModelState>();
  terminal_fitness(*model, parameters, nullptr);
  solve_backward(*model, parameters, nullptr, nullptr);
  // The table is returned by value, so it outlives the state freed here.
  return model->decision_table;
}

}  // namespace settle::testing
