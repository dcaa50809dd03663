/*
 * Opens the files that a fit was asked for and formats its results, on the console and in the
 * files. One table of outputs drives the opening, so files and streams stay paired. The fit report
 * is one header line and one row built by separate functions; both walk the fitted parameters in
 * the order of report_key, and both add the trusted columns under the same condition, which keeps
 * names over their values. A change to a header function needs the same change in its row
 * function.
 */
#include "fit/fit_outputs.h"

#include <cmath>

#include "base/parameter_keys.h"

namespace settle {

// Divides by count - 1 for the sample variance, then by the root of count for the error of the
// mean. Values 1, 2, 3 give mean 2, squares 2, deviation 1 and standard error 1 / sqrt(3), about
// 0.577. A single value would give 0 / 0, hence the minimum of two.
Reevaluation summarise(const float* values, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  double mean = sum / count;
  double squares = 0;
  for (int i = 0; i < count; ++i) squares += (values[i] - mean) * (values[i] - mean);
  return {mean, std::sqrt(squares / (count - 1)) / std::sqrt(count)};
}

namespace {

// The outputs in the order they are opened, each name with its stream.
struct OutputField {
  std::string FitOutputNames::*name;
  std::FILE* FitStreams::*stream;
};
constexpr OutputField OUTPUT_FIELDS[] = {
    {&FitOutputNames::report, &FitStreams::report},
    {&FitOutputNames::fitted, &FitStreams::fitted},
    {&FitOutputNames::expected, &FitStreams::expected},
    {&FitOutputNames::profile, &FitStreams::profile},
};

}  // namespace

// Two passes over OUTPUT_FIELDS: the first collects the wanted names, the second hands out the
// opened streams.
bool open_fit_outputs(const FitOutputNames& names, std::span<const std::string> inputs,
                      FitOutputs& outputs, std::FILE* err) {
  // Clears what an earlier use left, so streams not asked for are null, and all of them are null
  // after a failure.
  outputs = FitOutputs{};
  for (const OutputField& field : OUTPUT_FIELDS) {
    if (!(names.*field.name).empty()) outputs.files.push_back({names.*field.name});
  }
  if (!open_outputs(outputs.files, inputs, err)) return false;
  // Must skip the same empty names as the first pass, since files holds no slot for them. With
  // just fitted and profile named, files[0] goes to fitted and files[1] to profile.
  std::size_t next = 0;
  for (const OutputField& field : OUTPUT_FIELDS) {
    if (!(names.*field.name).empty()) outputs.streams.*field.stream = outputs.files[next++].stream;
  }
  return true;
}

void write_fitted_values(std::FILE* out, const ModelParameters& p) {
  for (int column = 1; column <= NFITTED; ++column) {
    std::fprintf(out, "%s%c", report_key(column).name, column < NFITTED ? ' ' : '\n');
  }
  for (int column = 1; column <= NFITTED; ++column) {
    const ParameterKey& key = report_key(column);
    // The precision comes from the key, so each parameter has its own number of significant
    // digits; the width of 5 is a minimum.
    std::fprintf(out, "%5.*g%c", key.console_digits, p.*key.real_field,
                 column < NFITTED ? ' ' : '\n');
  }
}

namespace {

// A value of the report; "nan" without a sign, so every reader takes it as missing.
void write_report_real(std::FILE* stream, double value, int digits) {
  if (std::isnan(value)) {
    std::fputs("\tnan", stream);
  } else {
    std::fprintf(stream, "\t%.*g", digits, value);
  }
}

// The columns that every fit report begins with, up to the fitted values.
void write_plain_header(std::FILE* stream) {
  std::fputs("seed\tfitmodel\treal_N\tconverged\tevaluations\tbest_value\treeval_mean\treeval_se",
             stream);
  for (int column = 1; column <= NFITTED; ++column) {
    std::fprintf(stream, "\t%s", report_key(column).name);
  }
}

// The plain columns of the row; a plain report's best value is the single-precision one of the
// simplex (9 digits give it back), a trusted one's the double one (17).
void write_plain_row(std::FILE* stream, const FitReport& r) {
  const ModelParameters& p = r.parameters;
  std::fprintf(stream, "%lld\t%d\t%d\t%d\t%d", static_cast<long long>(r.seed), p.fitmodel, p.real_N,
               r.converged ? 1 : 0, r.evaluations);
  // Nine significant digits identify any float and seventeen any double.
  write_report_real(stream, r.best_value, r.trusted ? 17 : 9);
  write_report_real(stream, r.again.mean, 17);
  write_report_real(stream, r.again.standard_error, 17);
  for (int column = 1; column <= NFITTED; ++column) {
    write_report_real(stream, p.*report_key(column).real_field, 17);
  }
}

void write_trusted_header(std::FILE* stream, const TrustedColumns& t) {
  std::fputs("\tobjective\toptimizer\tseconds\tstarts\tagreed", stream);
  for (int column = 1; column <= NFITTED; ++column) {
    const char* name = report_key(column).name;
    std::fprintf(stream, "\t%s_low\t%s_high\t%s_identified", name, name, name);
  }
  for (const auto& column : t.more_columns) std::fprintf(stream, "\t%s", column.first.c_str());
}

void write_trusted_row(std::FILE* stream, const TrustedColumns& t) {
  std::fprintf(stream, "\t%s\t%s\t%.3f\t%d\t%d", t.objective, t.optimizer.c_str(), t.seconds,
               t.starts, t.agreed);
  for (int column = 1; column <= NFITTED; ++column) {
    // Intervals are indexed by fit coordinate while columns follow report order, so the key
    // translates between them.
    const ProfileInterval& interval = t.intervals[report_key(column).fit_coordinate];
    write_report_real(stream, interval.known ? interval.low : NAN, 9);
    write_report_real(stream, interval.known ? interval.high : NAN, 9);
    write_report_real(stream, interval.known ? (interval.identified ? 1 : 0) : NAN, 1);
  }
  // Written as they stand: a tab or newline inside a value would shift the columns.
  for (const auto& column : t.more_columns) std::fprintf(stream, "\t%s", column.second.c_str());
}

}  // namespace

void write_fit_report(std::FILE* stream, const FitReport& report) {
  write_plain_header(stream);
  if (report.trusted) write_trusted_header(stream, *report.trusted);
  std::fputc('\n', stream);
  write_plain_row(stream, report);
  if (report.trusted) write_trusted_row(stream, *report.trusted);
  std::fputc('\n', stream);
}

void write_parameter_file(std::FILE* stream, const ModelParameters& parameters) {
  std::fputs("# fitted by settle: a decision run with these values is settle THIS_FILE\n", stream);
  // Changes a copy, so the caller's record keeps its fitmodel.
  ModelParameters written = parameters;
  written.fitmodel = 0;  // the file is for a decision run
  write_parameter_lines(stream, written);
}

void write_pseudo_likelihood(std::FILE* out, double value) {
  // printf shows the sign of a NaN ("-nan"), which means nothing.
  std::fprintf(out, "Pseudo-Likelihood: %f\n", std::isnan(value) ? std::fabs(value) : value);
}

}  // namespace settle
