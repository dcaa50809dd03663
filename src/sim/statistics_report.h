#pragma once

#include <cstdint>
#include <cstdio>

#include "base/cancellation.h"
#include "sim/cohort.h"

namespace settle {

/// What one replicate series reads and writes besides the output streams.
struct SimulationRecords {
  const ModelParameters& parameters;
  const DecisionTable& decision_table;
  Cohort& cohort;
  RandomGenerator& generator;
  StatsTables& tables;
};

/// A count of one row over the replicates that reached it: their mean and the standard error of
/// that mean, not a number when only one replicate reached the row.
struct RowSummary {
  double mean = 0;
  double se = 0;
};

/// The summary of `x` over the `n` replicates of its row.
RowSummary summarise_row(const SettleStats& x, double n);

/// Runs `simulate` replicates into the tables, with the counter on `console` when it is not null;
/// with a `cancellation`, asks it before each replicate and stops when it says so. False when it
/// stopped before the last replicate.
bool run_replicates(std::FILE* console, int run_horizon, const SimulationRecords& records,
                    Cancellation* cancellation = nullptr);

/// Writes one statistics line for time step t: N, then mean and standard error of each count.
void write_statistics_row(std::FILE* stream, std::int64_t t, const SettleStats& settled,
                          const SettleStats& ona, const SettleStats& onb);

/// Runs `simulate` replicates with the counter on `console`, then writes the statistics file.
void simulate_and_report(std::FILE* stats_stream, std::FILE* console, int run_horizon,
                         const SimulationRecords& records);

}  // namespace settle
