#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/parameters.h"
#include "model/model_state.h"
#include "numeric/random_deviates.h"

namespace settle {

constexpr int NLARVAE = 1000;

struct Larva {
  double energy = 0;
  int settle_time = 0;
  int settle_site = -1;  // -1 not settled, 1 adult substrate, 0 biofilmed substrate
};

/// Record 0 holds no larva: it is the buffer through which two records are exchanged.
using Cohort = std::array<Larva, NLARVAE + 1>;

/// One row of an accumulator table: sums over the replicates that ran this time step.
struct SettleStats {
  double sum = 0;
  double sum_sq = 0;
  double n = 0;
};

/// The three per-time-step accumulator tables and what the replicates have used of them.
struct StatsTables {
  std::int64_t rows = 0;
  SettleStats* settled = nullptr;
  SettleStats* ona = nullptr;
  SettleStats* onb = nullptr;
  std::int64_t max_steps_run = 0;
  std::int64_t last_cleared_row = -1;  // replicates never add into a row above this one
  std::int64_t rows_written = 0;       // rows above this one still hold the zeros of allocation
};

/// The row count of each statistics table: max(run_horizon, TMAX) + 1, without overflow.
std::int64_t stats_table_rows(int run_horizon);

/// Allocates the three tables with `rows` rows each, all zero; false when that cannot be had.
bool allocate_stats_tables(StatsTables& tables, std::int64_t rows);

/// Releases the three tables.
void release_stats_tables(StatsTables& tables);

/// Sets rows 0..last_row of the three tables to zero and lets replicates add into them.
void clear_stats_rows(StatsTables& tables, std::int64_t last_row);

/// True while a replicate with `settled` larvae settled may run time step t: someone is still
/// unsettled, the time limit holds (outside immortal mode), and row t was cleared by the caller.
bool replicate_runs_step(const ModelParameters& parameters, const StatsTables& tables, int settled,
                         std::int64_t t);

/// Adds the counts after time step t into row t of the three tables.
void record_step(StatsTables& tables, std::int64_t t, int settled, int ona, int onb);

/// The column of the decision table that a larva's energy reads; -1 beyond the table's width.
int decision_column(double energy);

/// Replaces all larvae, drawing one Gaussian deviate each for the initial energy.
void init_cohort(Cohort& cohort, const ModelParameters& parameters, RandomGenerator& generator);

/// Steps the cohort to its end under the decision table, adding one row to each table per time
/// step run and raising max_steps_run; one uniform draw per unsettled larva and step.
void run_cohort(Cohort& cohort, const ModelParameters& parameters, const DecisionTable& table,
                RandomGenerator& generator, StatsTables& tables);

// init_cohort and run_cohort take the fast path (sim/fast_cohort.h). The two below are the
// straightforward forms of the same rules, one draw at a time through uniform_deviate and
// gauss_deviate: the reference that the fast path must match draw for draw and bit for bit.

/// init_cohort one gauss_deviate call at a time.
void init_cohort_reference(Cohort& cohort, const ModelParameters& parameters,
                           RandomGenerator& generator);

/// run_cohort one uniform_deviate call and one decision_column lookup per larva and step.
void run_cohort_reference(Cohort& cohort, const ModelParameters& parameters,
                          const DecisionTable& table, RandomGenerator& generator,
                          StatsTables& tables);

}  // namespace settle
