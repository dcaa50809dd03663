#pragma once

#include <cstdint>
#include <cstdio>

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

/// Writes one statistics line for time step t: N, then mean and standard error of each count.
void write_statistics_row(std::FILE* stream, std::int64_t t, const SettleStats& settled,
                          const SettleStats& ona, const SettleStats& onb);

/// Runs `simulate` replicates with the counter on `console`, then writes the statistics file.
void simulate_and_report(std::FILE* stats_stream, std::FILE* console, int run_horizon,
                         const SimulationRecords& records);

}  // namespace settle
