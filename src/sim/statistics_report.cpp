#include "sim/statistics_report.h"

#include <algorithm>
#include <cmath>

namespace settle {

namespace {

// A row that only one replicate reached has no spread; readers in R and pandas take "nan" as
// missing, whatever the sign bit of the quotient.
void write_real(std::FILE* stream, double value) {
  if (std::isnan(value)) {
    std::fputs(" nan", stream);
  } else {
    std::fprintf(stream, " %.1f", value);
  }
}

void write_mean_and_error(std::FILE* stream, const SettleStats& x, double n) {
  const RowSummary summary = summarise_row(x, n);
  write_real(stream, summary.mean);
  write_real(stream, summary.se);
}

}  // namespace

RowSummary summarise_row(const SettleStats& x, double n) {
  // Identical counts of millions of replicates can leave a spread a rounding below 0, whose root
  // would read as the no-spread of a single replicate; one replicate still gives 0 / 0.
  const double spread = std::max(0.0, x.sum_sq - x.sum * x.sum / x.n);
  double s = std::sqrt(spread / (x.n - 1));
  return {x.sum / n, s / std::sqrt(n)};
}

bool run_replicates(std::FILE* console, int run_horizon, const SimulationRecords& r,
                    Cancellation* cancellation) {
  clear_stats_rows(r.tables, run_horizon);
  r.tables.max_steps_run = 0;
  if (console != nullptr) std::fputs("\n", console);
  for (int rep = 0; rep < r.parameters.simulate; ++rep) {
    if (cancellation != nullptr && cancellation->poll()) return false;
    if (console != nullptr) std::fprintf(console, "Rep: %i\r", rep);
    init_cohort(r.cohort, r.parameters, r.generator);
    run_cohort(r.cohort, r.parameters, r.decision_table, r.generator, r.tables);
  }
  if (console != nullptr) std::fputs("\n", console);
  return true;
}

void write_statistics_row(std::FILE* stream, std::int64_t t, const SettleStats& settled,
                          const SettleStats& ona, const SettleStats& onb) {
  double n = settled.n;
  std::fprintf(stream, "%lli %.0f", static_cast<long long>(t), n);
  write_mean_and_error(stream, settled, n);
  write_mean_and_error(stream, ona, n);
  write_mean_and_error(stream, onb, n);
  std::fputc('\n', stream);
}

void simulate_and_report(std::FILE* stats_stream, std::FILE* console, int run_horizon,
                         const SimulationRecords& r) {
  std::fprintf(console, "\n simulate = %d \n", r.parameters.simulate);
  std::fputs("time n settled var_settled ona var_ona onb var_onb\n", stats_stream);
  run_replicates(console, run_horizon, r);
  for (std::int64_t t = 0; t < r.tables.max_steps_run; ++t) {
    write_statistics_row(stats_stream, t, r.tables.settled[t], r.tables.ona[t], r.tables.onb[t]);
  }
}

}  // namespace settle
