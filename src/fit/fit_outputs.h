#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/output_files.h"
#include "base/parameters.h"
#include "fit/profile.h"

namespace settle {

struct FitResult;
struct FitOptions;

/// Mean and standard error of repeated evaluations of the objective.
struct Reevaluation {
  double mean = 0;
  double standard_error = 0;
};

/// Summarises `count` values (count at least 2).
Reevaluation summarise(const float* values, int count);

/// The optional output files of a fit: the report, then the fitted parameter file.
struct FitOutputs {
  std::vector<OutputFile> files;
  std::FILE* report = nullptr;  // null when not asked for
  std::FILE* fitted = nullptr;
};

/// Opens an output for each name that is not empty, none of which may be one of `inputs` or
/// another of them; streams[i] becomes the stream of names[i], null for an empty name. False,
/// after one line on `err`, when that fails (none is then left open).
bool open_named_outputs(std::span<const std::string> names, std::span<const std::string> inputs,
                        std::vector<OutputFile>& files, std::span<std::FILE*> streams,
                        std::FILE* err);

/// Opens the outputs the options ask for, none of which may be an input of the run or the other
/// output; false, after one line on `err`, when that fails (none is then left open).
bool open_fit_outputs(const FitOptions& options, FitOutputs& outputs, std::FILE* err);

/// Writes the console's last line of a fit, "Pseudo-Likelihood: %f"; a value that is not a number
/// reads "nan" whatever its sign bit.
void write_pseudo_likelihood(std::FILE* out, double value);

/// Writes the tab-separated fit report: a header line and one row.
void write_fit_report(std::FILE* stream, std::int64_t seed, const ModelParameters& parameters,
                      const FitResult& result, const Reevaluation& again);

/// What the report of a trusted fit adds to the plain one.
struct TrustedReportFields {
  const char* objective = "";
  std::string optimizer;
  double seconds = 0;
  double best_value = 0;  // in double precision
  int starts = 1;         // independent starts of the search
  int agreed = 1;         // of them, those that reached the best value
  std::array<ProfileInterval, NFITTED + 1> intervals{};           // by fit coordinate
  std::vector<std::pair<std::string, std::string>> more_columns;  // name and value, at the end
};

/// The plain report's columns, with best_value in double precision, then objective, optimizer,
/// seconds, starts, agreed, and for each fitted parameter k in report order k_low, k_high and
/// k_identified (nan where the parameter has no profile), then `more_columns`.
void write_trusted_fit_report(std::FILE* stream, std::int64_t seed,
                              const ModelParameters& parameters, const FitResult& result,
                              const Reevaluation& again, const TrustedReportFields& fields);

/// Writes a complete parameter file that reads back to exactly `parameters`, with fitmodel 0.
void write_parameter_file(std::FILE* stream, const ModelParameters& parameters);

}  // namespace settle
