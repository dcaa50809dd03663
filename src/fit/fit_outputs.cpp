#include "fit/fit_outputs.h"

#include <cmath>

#include "base/parameter_keys.h"
#include "fit/fit_driver.h"

namespace settle {

Reevaluation summarise(const float* values, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  double mean = sum / count;
  double squares = 0;
  for (int i = 0; i < count; ++i) squares += (values[i] - mean) * (values[i] - mean);
  return {mean, std::sqrt(squares / (count - 1)) / std::sqrt(count)};
}

bool open_named_outputs(std::span<const std::string> names, std::span<const std::string> inputs,
                        std::vector<OutputFile>& files, std::span<std::FILE*> streams,
                        std::FILE* err) {
  files.clear();
  for (const std::string& name : names) {
    if (!name.empty()) files.push_back({name});
  }
  if (!open_outputs(files, inputs, err)) return false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    streams[i] = names[i].empty() ? nullptr : files[next++].stream;
  }
  return true;
}

bool open_fit_outputs(const FitOptions& options, FitOutputs& outputs, std::FILE* err) {
  outputs = FitOutputs{};
  const std::string names[] = {options.fit_report_path, options.write_fitted_path};
  // The observations are read before the outputs are opened, but are still the user's data.
  const std::string inputs[] = {options.parameter_path, options.observations_path};
  std::FILE* streams[2] = {};
  if (!open_named_outputs(names, inputs, outputs.files, streams, err)) return false;
  outputs.report = streams[0];
  outputs.fitted = streams[1];
  return true;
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

}  // namespace

namespace {

// The columns that every fit report begins with, up to the fitted values.
void write_plain_header(std::FILE* stream) {
  std::fputs("seed\tfitmodel\treal_N\tconverged\tevaluations\tbest_value\treeval_mean\treeval_se",
             stream);
  for (int column = 1; column <= NFITTED; ++column) {
    std::fprintf(stream, "\t%s", report_key(column).name);
  }
}

// `best_digits`: 9 give back a single-precision best value, 17 a double one.
void write_plain_row(std::FILE* stream, std::int64_t seed, const ModelParameters& p,
                     const FitResult& result, double best_value, int best_digits,
                     const Reevaluation& again) {
  std::fprintf(stream, "%lld\t%d\t%d\t%d\t%d", static_cast<long long>(seed), p.fitmodel, p.real_N,
               result.flag == 0 ? 1 : 0, result.evaluations);
  write_report_real(stream, best_value, best_digits);
  write_report_real(stream, again.mean, 17);
  write_report_real(stream, again.standard_error, 17);
  for (int column = 1; column <= NFITTED; ++column) {
    write_report_real(stream, p.*report_key(column).real_field, 17);
  }
}

}  // namespace

void write_fit_report(std::FILE* stream, std::int64_t seed, const ModelParameters& p,
                      const FitResult& result, const Reevaluation& again) {
  write_plain_header(stream);
  std::fputc('\n', stream);
  write_plain_row(stream, seed, p, result, result.best_value, 9, again);
  std::fputc('\n', stream);
}

void write_trusted_fit_report(std::FILE* stream, std::int64_t seed, const ModelParameters& p,
                              const FitResult& result, const Reevaluation& again,
                              const TrustedReportFields& fields) {
  write_plain_header(stream);
  std::fputs("\tobjective\toptimizer\tseconds\tstarts\tagreed", stream);
  for (int column = 1; column <= NFITTED; ++column) {
    const char* name = report_key(column).name;
    std::fprintf(stream, "\t%s_low\t%s_high\t%s_identified", name, name, name);
  }
  for (const auto& column : fields.more_columns) std::fprintf(stream, "\t%s", column.first.c_str());
  std::fputc('\n', stream);
  write_plain_row(stream, seed, p, result, fields.best_value, 17, again);
  std::fprintf(stream, "\t%s\t%s\t%.3f\t%d\t%d", fields.objective, fields.optimizer.c_str(),
               fields.seconds, fields.starts, fields.agreed);
  for (int column = 1; column <= NFITTED; ++column) {
    const ProfileInterval& interval = fields.intervals[report_key(column).fit_coordinate];
    write_report_real(stream, interval.known ? interval.low : NAN, 9);
    write_report_real(stream, interval.known ? interval.high : NAN, 9);
    write_report_real(stream, interval.known ? (interval.identified ? 1 : 0) : NAN, 1);
  }
  for (const auto& column : fields.more_columns)
    std::fprintf(stream, "\t%s", column.second.c_str());
  std::fputc('\n', stream);
}

void write_parameter_file(std::FILE* stream, const ModelParameters& parameters) {
  std::fputs("# fitted by settle: a decision run with these values is settle THIS_FILE\n", stream);
  ModelParameters written = parameters;
  written.fitmodel = 0;  // the file is for a decision run
  write_parameter_lines(stream, written);
}

void write_pseudo_likelihood(std::FILE* out, double value) {
  // printf shows the sign of a NaN ("-nan"), which means nothing.
  std::fprintf(out, "Pseudo-Likelihood: %f\n", std::isnan(value) ? std::fabs(value) : value);
}

}  // namespace settle
