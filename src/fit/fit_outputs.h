#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/output_files.h"
#include "base/parameters.h"
#include "fit/profile.h"

namespace settle {

/// Mean and standard error of repeated evaluations of the objective.
struct Reevaluation {
  double mean = 0;
  double standard_error = 0;
};

/// Summarises `count` values (count at least 2).
Reevaluation summarise(const float* values, int count);

/// The files a fit may write, by name; an empty name is a file not asked for.
struct FitOutputNames {
  std::string report;
  std::string fitted;    // the parameter file
  std::string expected;  // the exact curve at the answer
  std::string profile;
};

/// The streams of those files, once opened; null for a file not asked for.
struct FitStreams {
  std::FILE* report = nullptr;
  std::FILE* fitted = nullptr;
  std::FILE* expected = nullptr;
  std::FILE* profile = nullptr;
};

/// The opened outputs of a fit: the files, which close_outputs or discard_outputs end, and their
/// streams by name.
struct FitOutputs {
  std::vector<OutputFile> files;
  FitStreams streams;
};

/// Opens a file for each name that is not empty (report, fitted file, curve, profile, in that
/// order), none of which may be one of `inputs` or another of them; false, after one line on
/// `err`, when that fails (none is then left open).
bool open_fit_outputs(const FitOutputNames& names, std::span<const std::string> inputs,
                      FitOutputs& outputs, std::FILE* err);

/// Writes the header line and one value line of the ten fitted parameters: the console's
/// starting and final values.
void write_fitted_values(std::FILE* out, const ModelParameters& parameters);

/// Writes the console's last line of a fit, "Pseudo-Likelihood: %f"; a value that is not a number
/// reads "nan" whatever its sign bit.
void write_pseudo_likelihood(std::FILE* out, double value);

/// What the report of a fit with the choices adds to the plain one.
struct TrustedColumns {
  const char* objective = "";
  std::string optimizer;
  double seconds = 0;
  int starts = 1;  // independent starts of the search
  int agreed = 1;  // of them, those that reached the best value
  std::array<ProfileInterval, NFITTED + 1> intervals{};           // by fit coordinate
  std::vector<std::pair<std::string, std::string>> more_columns;  // name and value, at the end
};

/// Everything a fit report says, by name.
struct FitReport {
  std::int64_t seed = 0;       // the seed the run's generator was started from
  ModelParameters parameters;  // at the answer
  bool converged = false;      // how the search's last phase stopped
  int evaluations = 0;
  double best_value = 0;
  Reevaluation again;                     // the simulated objective at the answer, drawn again
  std::optional<TrustedColumns> trusted;  // none: the plain fit's report
};

/// Writes the tab-separated fit report: a header line and one row. The plain report's columns
/// are seed, fitmodel, real_N, converged, evaluations, best_value (single precision),
/// reeval_mean, reeval_se and the fitted values in report order; with the trusted columns,
/// best_value in double precision, then objective, optimizer, seconds, starts, agreed, for each
/// fitted parameter k in report order k_low, k_high and k_identified (nan where the parameter has
/// no profile), then `more_columns`.
void write_fit_report(std::FILE* stream, const FitReport& report);

/// Writes a complete parameter file that reads back to exactly `parameters`, with fitmodel 0.
void write_parameter_file(std::FILE* stream, const ModelParameters& parameters);

}  // namespace settle
