#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "run/parameters.h"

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

/// An optional output file of a fit: no stream when it was not asked for.
struct FitOutput {
  std::string path;
  std::FILE* stream = nullptr;
};

struct FitOutputs {
  FitOutput report;
  FitOutput fitted;
};

/// Opens the outputs the options ask for; false, after "Cannot open %s.\n" on `err`, when one
/// cannot be created (none is then left open).
bool open_fit_outputs(const FitOptions& options, FitOutputs& outputs, std::FILE* err);

/// Closes the outputs; false, after "Cannot write %s.\n" on `err`, when one was not written in
/// full.
bool close_fit_outputs(FitOutputs& outputs, std::FILE* err);

/// Writes the tab-separated fit report: a header line and one row.
void write_fit_report(std::FILE* stream, std::int64_t seed, const ModelParameters& parameters,
                      const FitResult& result, const Reevaluation& again);

/// Writes a complete parameter file that reads back to exactly `parameters`, with fitmodel 0.
void write_parameter_file(std::FILE* stream, const ModelParameters& parameters);

}  // namespace settle
