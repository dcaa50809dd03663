#include "fit/fit_outputs.h"

#include <cmath>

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

bool open_fit_outputs(const FitOptions& options, FitOutputs& outputs, std::FILE* err) {
  outputs = FitOutputs{};
  for (const std::string* path : {&options.fit_report_path, &options.write_fitted_path}) {
    if (!path->empty()) outputs.files.push_back({*path});
  }
  // The observations are read before the outputs are opened, but are still the user's data.
  const std::string inputs[] = {options.parameter_path, "observed.txt"};
  if (!open_outputs(outputs.files, inputs, err)) return false;
  std::size_t next = 0;
  if (!options.fit_report_path.empty()) outputs.report = outputs.files[next++].stream;
  if (!options.write_fitted_path.empty()) outputs.fitted = outputs.files[next].stream;
  return true;
}

namespace {

// Seventeen significant digits give back every double; an infinite value is written as a decimal
// number beyond the double range, which the parameter reader takes as infinite again.
void write_real(std::FILE* stream, const char* format_prefix, double value) {
  std::fputs(format_prefix, stream);
  if (std::isinf(value)) {
    std::fputs(value > 0 ? "1e999" : "-1e999", stream);
  } else {
    std::fprintf(stream, "%.17g", value);
  }
}

// A value of the report; "nan" without a sign, so every reader takes it as missing.
void write_report_real(std::FILE* stream, double value, int digits) {
  if (std::isnan(value)) {
    std::fputs("\tnan", stream);
  } else {
    std::fprintf(stream, "\t%.*g", digits, value);
  }
}

}  // namespace

void write_fit_report(std::FILE* stream, std::int64_t seed, const ModelParameters& p,
                      const FitResult& result, const Reevaluation& again) {
  std::fputs(
      "seed\tfitmodel\treal_N\tconverged\tevaluations\tbest_value\treeval_mean\treeval_se"
      "\tlamda_ad\tlamda_bio\trho1\trho2\tdelta\tgamma\tphi\tcost\tbiofilmed\tmeanx\n",
      stream);
  std::fprintf(stream, "%lld\t%d\t%d\t%d\t%d", static_cast<long long>(seed), p.fitmodel, p.real_N,
               result.flag == 0 ? 1 : 0, result.evaluations);
  write_report_real(stream, result.best_value, 9);  // a single-precision value
  write_report_real(stream, again.mean, 17);
  write_report_real(stream, again.standard_error, 17);
  for (double value : {p.lamda_ad, p.lamda_bio, p.rho1, p.rho2, p.delta, p.gamma, p.phi, p.cost,
                       p.biofilmed, p.meanx}) {
    write_report_real(stream, value, 17);
  }
  std::fputc('\n', stream);
}

void write_parameter_file(std::FILE* stream, const ModelParameters& p) {
  std::fputs("# fitted by settle: a decision run with these values is settle THIS_FILE\n", stream);
  struct Real {
    const char* key;
    double value;
  } reals[] = {{"lamda_ad ", p.lamda_ad},
               {"lamda_bio ", p.lamda_bio},
               {"rho1 ", p.rho1},
               {"rho2 ", p.rho2},
               {"sigma_ad ", p.sigma_ad},
               {"sigma_bio ", p.sigma_bio},
               {"adults ", p.adults},
               {"biofilmed ", p.biofilmed},
               {"phi ", p.phi},
               {"delta ", p.delta},
               {"gamma ", p.gamma},
               {"cost ", p.cost},
               {"adult_prop ", p.adult_prop},
               {"biofilm_prop ", p.biofilm_prop},
               {"meanx ", p.meanx},
               {"stdx ", p.stdx}};
  for (const Real& real : reals) {
    write_real(stream, real.key, real.value);
    std::fputc('\n', stream);
  }
  std::fprintf(stream, "simulate %d\nimmortal %d\nfitmodel 0\nreal_N %d\n", p.simulate, p.immortal,
               p.real_N);
}

}  // namespace settle
