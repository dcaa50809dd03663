#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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
  // The counts were read by step (a file headed "step adult biofilm"): the rows above hold
  // nothing, and nothing that scores the rows can be computed.
  bool by_step = false;
};

/// One piece of a line that the reader took for a row, as it stands, and the line it is on.
struct ObservedPiece {
  std::string text;
  int line = 0;  // 1-based
};

/// Fills the rows from a stream of lines "adult biofilm"; false when the stream holds no line.
/// With `pieces`, the pieces read are left there, one for each row until the stream ends.
bool read_observed_stream(std::FILE* stream, Observations& observations,
                          std::vector<ObservedPiece>* pieces = nullptr);

/// Writes one warning line to `err` for each kind of suspect row the pieces show: a header, a
/// comma after the first number, a row without two numbers, a value outside [0, 1], fewer pieces
/// than rows. False, with nothing written, when every piece is blank: the file then has no
/// observation row at all.
bool write_observed_warnings(std::FILE* err, const char* name,
                             const std::vector<ObservedPiece>& pieces);

/// Reads the observations file `path` (observed.txt unless the command line names another), with
/// its warnings on `err`; false, after one line on `err`, when it cannot be opened or holds no
/// observation row.
bool read_observed(const std::string& path, Observations& observations, std::FILE* err);

}  // namespace settle
