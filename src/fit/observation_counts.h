#pragma once

#include <cstdio>
#include <string>

#include "fit/cohort_counts.h"
#include "fit/observations.h"

namespace settle {

/// The first line of an observations file that holds counts by step instead of proportions.
inline constexpr const char* COUNTS_HEADER = "step adult biofilm";

/// Whether the file's first line is COUNTS_HEADER (blanks around the words aside); false too
/// when it cannot be opened.
bool has_counts_header(const std::string& path);

/// The rows' cumulative proportions as the counts of a cohort of `larvae` counted at steps 0, 2,
/// ..., 58. False, after one line on `err` naming the file and the line, when a proportion is not
/// a number, falls below the row before (or below 0), or a row's two add up to more than 1.
bool counts_from_proportions(const Observations& observations, double larvae,
                             const std::string& path, CohortCounts& counts, std::FILE* err);

/// Reads a file of COUNTS_HEADER and then one row per observation step: the step (increasing,
/// from 0 to TMAX - 1) and the cumulative numbers settled on each substrate by the end of it, out
/// of `larvae`. Blank lines are skipped. False, after one line on `err` naming the file and the
/// line, when a row does not hold three numbers, a step is not whole, out of range or not above
/// the one before, a number falls below the row before (or below 0), or the two exceed `larvae`;
/// or when there is no row.
bool read_counts_file(const std::string& path, double larvae, CohortCounts& counts, std::FILE* err);

/// As read_counts_file, from an open stream at the start of the file, whose first line is taken
/// for the header unread; `path` names it in the messages.
bool read_counts_stream(std::FILE* stream, const std::string& path, double larvae,
                        CohortCounts& counts, std::FILE* err);

/// What the observations of a fit are and how they are scored.
struct ObservationsRequest {
  std::string path = "observed.txt";
  bool multinomial = false;  // score them as one cohort's counts
  int real_N = 0;            // the larvae observed, for the multinomial
};

/// Whether `real_N` can be the larvae of a multinomial fit: 1 or more. False, after one line on
/// `err`, when it cannot.
bool multinomial_larvae_ok(int real_N, std::FILE* err);

/// Reads the observations of a fit: proportions as the plain reader reads them, or a counts
/// file, which needs the multinomial. With the multinomial, fills `observations.counts`. False,
/// after one line on `err`, when they cannot be read or scored so.
bool read_fit_observations(const ObservationsRequest& request, Observations& observations,
                           std::FILE* err);

}  // namespace settle
