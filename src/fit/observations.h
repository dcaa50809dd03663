#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "fit/cohort_counts.h"

namespace settle {

constexpr int NOBS = 30;                 // observation rows; row r stands for time step 2r
constexpr int OBSERVED_LINE_LIMIT = 59;  // longest piece of a line that one read takes

/// Observed cumulative proportions settled on each substrate, rows 0..NOBS-1.
struct Observations {
  std::array<float, NOBS> obs_adult{};
  std::array<float, NOBS> obs_bio{};
  std::array<int, NOBS> line{};  // the file's line each row was read from, counted from 1
  // When the fit scores one cohort's counts with the multinomial likelihood: those counts, which
  // the exact objective then scores in place of the proportions.
  std::optional<CohortCounts> counts;
};

/// Fills the rows from a stream of lines "adult biofilm"; false when the stream holds no line.
bool read_observed_stream(std::FILE* stream, Observations& observations);

/// Reads the observations file `path`; false, after one line on `err`, when it cannot be opened
/// or holds no line.
bool read_observed(const std::string& path, Observations& observations, std::FILE* err);

}  // namespace settle
