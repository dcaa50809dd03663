#pragma once

#include <array>
#include <cstdio>

namespace settle {

constexpr int NOBS = 30;                 // observation rows; row r stands for time step 2r
constexpr int OBSERVED_LINE_LIMIT = 59;  // longest piece of a line that one read takes

/// Observed cumulative proportions settled on each substrate, rows 0..NOBS-1.
struct Observations {
  std::array<float, NOBS> obs_adult{};
  std::array<float, NOBS> obs_bio{};
};

/// Fills the rows from a stream of lines "adult biofilm"; false when the stream holds no line.
bool read_observed_stream(std::FILE* stream, Observations& observations);

/// Reads "observed.txt"; false, after one line on `err`, when it cannot be opened or holds no line.
bool read_observed(Observations& observations, std::FILE* err);

}  // namespace settle
