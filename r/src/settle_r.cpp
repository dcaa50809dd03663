// The R functions' entry points. Each turns R values into the library's records, runs the
// library, and hands back plain vectors that the R code makes into data frames. Nothing here
// writes to the console: what the library writes goes to memory streams, and failures come back
// as C++ exceptions that cpp11 turns into R errors with the same text.

#include <stdio.h>

#include <chrono>
#include <cmath>
#include <cpp11.hpp>
#include <cpp11/declarations.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "base/failure.h"
#include "base/option_limits.h"
#include "base/output_files.h"
#include "base/parameter_keys.h"
#include "base/parameters.h"
#include "fit/fit_choices.h"
#include "fit/fit_driver.h"
#include "fit/observation_counts.h"
#include "fit/observations.h"
#include "fit/optimizer.h"
#include "fit/search_space.h"
#include "fit/trusted_fit.h"
#include "model/backward_induction.h"
#include "model/horizon.h"
#include "numeric/random_deviates.h"
#include "sim/cohort.h"
#include "sim/expected_report.h"
#include "sim/expected_settlement.h"
#include "sim/statistics_report.h"

namespace settle {
namespace {

// A stream whose text stays in memory: the library writes its reports to streams it is handed.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ == nullptr) throw std::runtime_error("Cannot open a memory stream.");
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::FILE* get() const { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// The record from a vector of the twenty values in the key table's order, as the R code makes it.
ModelParameters parameters_from(cpp11::doubles values) {
  if (values.size() != NKEYS) throw std::runtime_error("The parameters must hold twenty values.");
  ModelParameters p;
  for (int k = 0; k < NKEYS; ++k) {
    const ParameterKey& key = PARAMETER_KEYS[k];
    if (key.kind == KeyKind::REAL) {
      p.*key.real_field = values[k];
    } else {
      p.*key.integer_field = static_cast<int>(values[k]);
    }
  }
  return p;
}

cpp11::writable::doubles values_of(const ModelParameters& p) {
  cpp11::writable::doubles values(NKEYS);
  for (int k = 0; k < NKEYS; ++k) {
    const ParameterKey& key = PARAMETER_KEYS[k];
    values[k] = key.kind == KeyKind::REAL ? p.*key.real_field : p.*key.integer_field;
  }
  return values;
}

// Lines of a text, without their line ends.
cpp11::writable::strings lines_of(const std::string& text) {
  cpp11::writable::strings lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

[[noreturn]] void fail(const Failure& failure) {
  throw FailureError(failure);
}

// The message that a library function wrote on its error stream, as an R error.
[[noreturn]] void fail_with(MemoryStream& err) {
  std::string text = err.text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  throw std::runtime_error(text);
}

// Ctrl-C in R, asked on the thread that called R. R_CheckUserInterrupt jumps out when the user
// has pressed it, which must not cross the library's frames: inside R_ToplevelExec the jump ends
// there, and its result says whether it came. Asked at most every 20 ms, so that a search that
// polls at every evaluation costs no more than one that does not.
class UserInterrupt final : public Cancellation {
 public:
  bool poll() override {
    if (interrupted_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(20)) return false;
    last_ = now;
    interrupted_ = R_ToplevelExec(check, nullptr) == FALSE;
    return interrupted_;
  }
  bool interrupted() const { return interrupted_; }

 private:
  static void check(void* /*unused*/) { R_CheckUserInterrupt(); }
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// The rows of a curve, in order from row 0.
class RowsKept final : public ExpectedRowSink {
 public:
  bool take(std::int64_t /*t*/, const ExpectedRow& row) override {
    rows.push_back(row);
    return true;
  }
  std::vector<ExpectedRow> rows;
};

void solve(ModelState& model, const ModelParameters& p, std::FILE* report) {
  terminal_fitness(model, p, report);
  solve_backward(model, p, report, nullptr);
}

}  // namespace
}  // namespace settle

using namespace settle;

extern "C" SEXP settle_keys_() {
  BEGIN_CPP11
  cpp11::writable::strings names;
  cpp11::writable::logicals integer;
  cpp11::writable::doubles defaults;
  cpp11::writable::integers fitted;
  for (const ParameterKey& key : PARAMETER_KEYS) {
    names.push_back(key.name);
    integer.push_back(key.kind == KeyKind::INTEGER ? TRUE : FALSE);
    defaults.push_back(key.default_value);
    fitted.push_back(key.report_column);
  }
  using namespace cpp11::literals;
  return cpp11::writable::list(
      {"name"_nm = names, "integer"_nm = integer, "default"_nm = defaults, "fitted"_nm = fitted});
  END_CPP11
}

extern "C" SEXP settle_option_limits_() {
  BEGIN_CPP11
  cpp11::writable::strings names;
  cpp11::writable::doubles low;
  cpp11::writable::doubles high;
  for (const WholeLimits& limits : WHOLE_LIMITS) {
    names.push_back(limits.name);
    low.push_back(static_cast<double>(limits.low));
    high.push_back(static_cast<double>(limits.high));
  }
  using namespace cpp11::literals;
  return cpp11::writable::list({"name"_nm = names, "low"_nm = low, "high"_nm = high});
  END_CPP11
}

extern "C" SEXP settle_read_parameters_(SEXP path_sexp) {
  BEGIN_CPP11
  const std::string path = cpp11::as_cpp<std::string>(path_sexp);
  ModelParameters p;
  const ParameterReading reading = read_parameters(path.c_str(), p);
  if (reading.failure) fail(*reading.failure);
  MemoryStream warnings;
  write_parameter_warnings(warnings.get(), path.c_str(), reading, p);
  using namespace cpp11::literals;
  return cpp11::writable::list(
      {"values"_nm = values_of(p), "warnings"_nm = lines_of(warnings.text())});
  END_CPP11
}

extern "C" SEXP settle_write_parameters_(SEXP values, SEXP path_sexp) {
  BEGIN_CPP11
  const ModelParameters p = parameters_from(cpp11::doubles(values));
  OutputFile files[] = {{cpp11::as_cpp<std::string>(path_sexp)}};
  MemoryStream err;
  if (!open_outputs(files, {}, err.get())) fail_with(err);
  write_parameter_lines(files[0].stream, p);
  if (!close_outputs(files, err.get())) fail_with(err);
  return R_NilValue;
  END_CPP11
}

// The decision and fitness report of every time and energy, as the program writes larv_hab.txt,
// and the code of every cell of the decision table.
extern "C" SEXP settle_decide_(SEXP values) {
  BEGIN_CPP11
  const ModelParameters p = parameters_from(cpp11::doubles(values));
  auto model = std::make_unique<ModelState>();
  MemoryStream report;
  solve(*model, p, report.get());
  using namespace cpp11::literals;
  cpp11::writable::integers codes;
  for (int t = 0; t <= TMAX; ++t) {
    for (int x = 0; x <= XMAX; ++x) codes.push_back(model->decision_table[t][x]);
  }
  return cpp11::writable::list({"report"_nm = report.text(), "codes"_nm = codes});
  END_CPP11
}

extern "C" SEXP settle_expected_(SEXP values) {
  BEGIN_CPP11
  const ModelParameters p = parameters_from(cpp11::doubles(values));
  auto model = std::make_unique<ModelState>();
  ExpectedWorkspace workspace;
  solve(*model, p, nullptr);
  RowsKept rows;
  expected_file_rows(model->decision_table, p, workspace, rows);
  const auto count = static_cast<R_xlen_t>(rows.rows.size());
  cpp11::writable::integers time(count);
  cpp11::writable::doubles settled(count), ona(count), onb(count);
  for (R_xlen_t t = 0; t < count; ++t) {
    time[t] = static_cast<int>(t);
    settled[t] = rows.rows[t].settled;
    ona[t] = rows.rows[t].ona;
    onb[t] = rows.rows[t].onb;
  }
  using namespace cpp11::literals;
  return cpp11::writable::list(
      {"time"_nm = time, "settled"_nm = settled, "ona"_nm = ona, "onb"_nm = onb});
  END_CPP11
}

extern "C" SEXP settle_simulate_(SEXP values, SEXP seed_sexp) {
  BEGIN_CPP11
  const ModelParameters p = parameters_from(cpp11::doubles(values));
  auto model = std::make_unique<ModelState>();
  auto cohort = std::make_unique<Cohort>();
  RandomGenerator generator;
  seed_generator(generator, static_cast<std::int64_t>(cpp11::as_cpp<double>(seed_sexp)));
  solve(*model, p, nullptr);
  const int horizon = horizon_of(p);
  StatsTables tables;
  if (!allocate_stats_tables(tables, stats_table_rows(horizon))) {
    fail({FailureKind::NUMERIC, "allocation failure in the statistics tables"});
  }
  SimulationRecords records{p, model->decision_table, *cohort, generator, tables};
  UserInterrupt interrupt;
  const bool completed = run_replicates(nullptr, horizon, records, &interrupt);
  if (!completed) {
    release_stats_tables(tables);
    return R_NilValue;  // the user stopped it
  }
  const std::int64_t rows = tables.max_steps_run;
  cpp11::writable::doubles time(rows), n(rows), settled(rows), var_settled(rows), ona(rows),
      var_ona(rows), onb(rows), var_onb(rows);
  for (std::int64_t t = 0; t < rows; ++t) {
    const double replicates = tables.settled[t].n;
    const RowSummary s = summarise_row(tables.settled[t], replicates);
    const RowSummary a = summarise_row(tables.ona[t], replicates);
    const RowSummary b = summarise_row(tables.onb[t], replicates);
    time[t] = static_cast<double>(t);
    n[t] = replicates;
    settled[t] = s.mean;
    var_settled[t] = s.se;
    ona[t] = a.mean;
    var_ona[t] = a.se;
    onb[t] = b.mean;
    var_onb[t] = b.se;
  }
  release_stats_tables(tables);
  using namespace cpp11::literals;
  return cpp11::writable::list({"time"_nm = time, "n"_nm = n, "settled"_nm = settled,
                                "var_settled"_nm = var_settled, "ona"_nm = ona,
                                "var_ona"_nm = var_ona, "onb"_nm = onb, "var_onb"_nm = var_onb});
  END_CPP11
}

// The observations of a fit: a file through the program's own reader (proportions, or counts by
// step), or a 30 x 2 matrix of proportions; with the multinomial, also as one cohort's counts.
// What the reader says about a file it reads is left in `err`; a failure is an R error.
Observations fit_observations(SEXP observed, const ObservationsRequest& request,
                              MemoryStream& err) {
  Observations observations;
  if (TYPEOF(observed) == STRSXP) {
    // The program's refusal names its option; settle_fit() has an argument in its place.
    if (!request.multinomial && has_counts_header(request.path)) {
      cpp11::stop(
          "%s holds numbers settled by step (its first line is '%s'): they need "
          "likelihood = \"multinomial\".",
          request.path.c_str(), COUNTS_HEADER);
    }
    if (!read_fit_observations(request, observations, err.get())) fail_with(err);
    return observations;
  }
  const cpp11::doubles_matrix<> table(observed);
  for (int r = 0; r < NOBS; ++r) {
    observations.obs_adult[r] = static_cast<float>(table(r, 0));
    observations.obs_bio[r] = static_cast<float>(table(r, 1));
    observations.line[r] = r + 1;
  }
  if (request.multinomial) {
    if (!multinomial_larvae_ok(request.real_N, err.get())) fail_with(err);
    CohortCounts counts;
    if (!counts_from_proportions(observations, request.real_N, request.path, counts, err.get())) {
      fail_with(err);
    }
    observations.counts = std::move(counts);
  }
  return observations;
}

// The observations as cumulative proportions at their steps, for the pictures.
cpp11::writable::list observed_table(const Observations& observations) {
  cpp11::writable::integers time;
  cpp11::writable::doubles adult, biofilm;
  if (observations.counts) {
    const CohortCounts& counts = *observations.counts;
    double on_adult = 0, on_biofilm = 0;
    for (std::size_t i = 0; i < counts.steps.size(); ++i) {
      on_adult += counts.adult[i];
      on_biofilm += counts.biofilm[i];
      time.push_back(counts.steps[i]);
      adult.push_back(on_adult / counts.larvae);
      biofilm.push_back(on_biofilm / counts.larvae);
    }
  } else {
    for (int r = 0; r < NOBS; ++r) {
      time.push_back(2 * r);
      adult.push_back(observations.obs_adult[r]);
      biofilm.push_back(observations.obs_bio[r]);
    }
  }
  using namespace cpp11::literals;
  return cpp11::writable::list({"time"_nm = time, "adult"_nm = adult, "biofilm"_nm = biofilm});
}

// Choices that do not go together are refused as the program refuses them, in the words of
// settle_fit()'s arguments; those that it has no argument for cannot conflict here.
static void refuse_conflict(const FitChoices& choices, int restarts) {
  switch (conflicting_choices(choices, restarts)) {
    case ChoiceConflict::NONE:
      return;
    case ChoiceConflict::MULTINOMIAL_NEEDS_EXACT:
      cpp11::stop("likelihood = \"multinomial\" needs objective = \"exact\"");
    case ChoiceConflict::PROFILE_NEEDS_EXACT:
      cpp11::stop("profile = TRUE needs objective = \"exact\"");
    case ChoiceConflict::STARTS_NEED_GLOBAL:
      cpp11::stop("'starts' needs optimizer = \"global\"");
    case ChoiceConflict::RESTARTS_NEED_SIMPLEX:
      cpp11::stop("'restarts' needs optimizer = \"simplex\"");
    case ChoiceConflict::BUDGET_NEEDS_SEARCH_OR_PROFILE:
      cpp11::stop("'max_evaluations' needs optimizer = \"local\" or \"global\", or profile = TRUE");
    default:
      cpp11::stop("these choices of the fit do not go together");
  }
}

// A fit as the program runs it with --expected, --fit-report and --write-fitted in `folder` (and
// --profile when asked): the same road, so the same numbers. Returns the console text, the
// messages, the exit status and whether the user stopped it.
extern "C" SEXP settle_fit_(SEXP values, SEXP observed_sexp, SEXP choices_sexp, SEXP seed_sexp,
                            SEXP folder_sexp) {
  BEGIN_CPP11
  ModelParameters p = parameters_from(cpp11::doubles(values));
  const cpp11::list c(choices_sexp);
  const bool multinomial = cpp11::as_cpp<std::string>(c["likelihood"]) == "multinomial";
  const bool from_file = TYPEOF(observed_sexp) == STRSXP;
  const std::string observed_path =
      from_file ? cpp11::as_cpp<std::string>(observed_sexp) : std::string("observed");
  const std::string folder = cpp11::as_cpp<std::string>(folder_sexp);
  FitChoices choices;
  choices.requested = true;
  const std::string objective = cpp11::as_cpp<std::string>(c["objective"]);
  choices.objective = objective == "exact" ? ObjectiveKind::EXACT : ObjectiveKind::SIMULATED;
  const std::string optimizer = cpp11::as_cpp<std::string>(c["optimizer"]);
  choices.optimizer = optimizer == "global"  ? OptimizerKind::GLOBAL
                      : optimizer == "local" ? OptimizerKind::LOCAL
                                             : OptimizerKind::SIMPLEX;
  choices.likelihood = multinomial ? LikelihoodKind::MULTINOMIAL : LikelihoodKind::PSEUDO;
  choices.observations_path = from_file ? observed_path : "";
  // The R side has checked every name already.
  const std::string fix = cpp11::as_cpp<std::string>(c["fix"]);
  if (!fix.empty() && !parse_fixed_keys(fix, choices.fixed))
    cpp11::stop("'fix' names no fitted parameter");
  choices.bounds_path = cpp11::as_cpp<std::string>(c["bounds"]);
  choices.threads = cpp11::as_cpp<int>(c["threads"]);
  choices.starts = cpp11::as_cpp<int>(c["starts"]);
  choices.max_evaluations = cpp11::as_cpp<int>(c["max_evaluations"]);
  choices.profile_points = cpp11::as_cpp<int>(c["profile_points"]);
  if (cpp11::as_cpp<bool>(c["profile"])) choices.profile_path = folder + "/profile.tsv";
  choices.expected_path = folder + "/expected.txt";
  const auto seed = static_cast<std::int64_t>(cpp11::as_cpp<double>(seed_sexp));
  FitOptions options{
      seed, cpp11::as_cpp<int>(c["restarts"]), folder + "/report.tsv", folder + "/fitted.ini",
      "",   from_file ? observed_path : ""};
  refuse_conflict(choices, options.restarts);
  MemoryStream reading;
  const Observations observations =
      fit_observations(observed_sexp, {observed_path, multinomial, p.real_N}, reading);

  auto model = std::make_unique<ModelState>();
  auto cohort = std::make_unique<Cohort>();
  auto workspace = std::make_unique<ExpectedWorkspace>();
  RandomGenerator generator;
  seed_generator(generator, seed);
  StatsTables tables;
  if (!allocate_stats_tables(tables, stats_table_rows(horizon_of(p)))) {
    fail({FailureKind::NUMERIC, "allocation failure in the statistics tables"});
  }
  FitRecords records{p, *model, *cohort, generator, tables, observations};
  UserInterrupt interrupt;
  choices.cancellation = &interrupt;
  MemoryStream out;
  MemoryStream err;
  int status = 1;
  try {
    status = run_fit(records, *workspace, options, choices, run_search, out.get(), err.get());
  } catch (...) {
    release_stats_tables(tables);
    throw;
  }
  release_stats_tables(tables);
  using namespace cpp11::literals;
  return cpp11::writable::list(
      {"console"_nm = lines_of(out.text()), "messages"_nm = lines_of(err.text()),
       "status"_nm = status, "interrupted"_nm = interrupt.interrupted(),
       "warnings"_nm = lines_of(reading.text()), "observed"_nm = observed_table(observations)});
  END_CPP11
}
