#pragma once

#include <cstdint>
#include <cstdio>

#include "base/parameters.h"
#include "fit/observations.h"
#include "model/horizon.h"
#include "model/model_state.h"
#include "numeric/random_deviates.h"
#include "run/command_line.h"
#include "sim/cohort.h"
#include "sim/expected_settlement.h"

namespace settle {

/// The records of one run; they live for the whole run and are passed by reference.
struct RunRecords {
  ModelParameters parameters;
  ModelState model;
  Cohort cohort;
  RandomGenerator generator;
  StatsTables tables;
  Observations observations;
  ExpectedWorkspace expected;
  int run_horizon = TMAX;
  std::int64_t seed = 0;  // the clock value, or --seed, that started the generator
};

/// Flushes `out`; false, after "Cannot write standard output.\n" on `err`, when any of it was lost.
bool standard_output_written(std::FILE* out, std::FILE* err);

/// One whole run as the command line asks; returns the exit status. Console lines go to `out`
/// and `err`, the key of the decision run is read from `in`.
int run_settle(const CommandLine& command_line, RunRecords& records, std::FILE* in, std::FILE* out,
               std::FILE* err);

}  // namespace settle
