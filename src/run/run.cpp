#include "run/run.h"

#include <unistd.h>

#include <ctime>
#include <new>
#include <span>
#include <string>

#include "base/failure.h"
#include "base/output_files.h"
#include "fit/fit_driver.h"
#include "fit/observation_counts.h"
#include "model/backward_induction.h"
#include "model/decision_report.h"
#include "sim/expected_report.h"
#include "sim/statistics_report.h"

namespace settle {

namespace {

// Someone at a terminal is told what the wait is for; input from a file, a pipe or /dev/null
// is read without a word. The chart's last line has no line end, so the prompt takes a line of
// its own.
void wait_for_key(std::FILE* in, std::FILE* err) {
  if (isatty(fileno(in)) != 0) {
    std::fputs("\nPress Enter to simulate the cohorts.\n", err);
    std::fflush(err);
  }
  std::fgetc(in);
}

// The decision run's work into its opened outputs: larv_hab.txt, d_matrix.txt, the statistics
// file and, when asked for, the expected curve.
void decide_into(std::span<OutputFile> files, RunRecords& r, std::FILE* in, std::FILE* out,
                 std::FILE* err) {
  std::FILE* larv_hab = files[0].stream;
  std::FILE* d_matrix = files[1].stream;
  write_matrix_header(d_matrix, r.parameters);
  terminal_fitness(r.model, r.parameters, larv_hab);
  std::fputs("\n", out);
  solve_backward(r.model, r.parameters, larv_hab, out);
  print_decision_chart(d_matrix, r.model.decision_table);
  print_decision_chart(out, r.model.decision_table);
  std::fflush(out);
  wait_for_key(in, err);
  SimulationRecords simulation{r.parameters, r.model.decision_table, r.cohort, r.generator,
                               r.tables};
  simulate_and_report(files[2].stream, out, r.run_horizon, simulation);
  if (files.size() > 3) {
    write_expected_file(files[3].stream, r.model.decision_table, r.parameters, r.expected);
  }
}

int decision_run(const CommandLine& cl, RunRecords& r, std::FILE* in, std::FILE* out,
                 std::FILE* err) {
  OutputFile all[] = {{"larv_hab.txt"}, {"d_matrix.txt"}, {cl.stats_path}, {cl.expected_path}};
  const std::span<OutputFile> files(all, cl.expected_path.empty() ? 3 : 4);
  const std::string inputs[] = {cl.parameter_path};
  if (!open_outputs(files, inputs, err)) return 1;
  try {
    decide_into(files, r, in, out, err);
  } catch (const std::bad_alloc&) {
    // Storage of the curve or the simulation that cannot be had: without this the process
    // would end at once and leave the temporaries behind.
    discard_outputs(files);
    write_failure(err, {FailureKind::NUMERIC, "allocation failure: the run ran out of memory"});
    return FAILURE_STATUS;
  }
  return close_outputs(files, err) ? 0 : 1;
}

int fitting_run(const CommandLine& cl, RunRecords& r, std::FILE* out, std::FILE* err) {
  const FitChoices& c = cl.fit_choices;
  const ObservationsRequest request{
      c.observations_path, c.likelihood == LikelihoodKind::MULTINOMIAL, r.parameters.real_N};
  if (!read_fit_observations(request, r.observations, err)) return 1;
  FitRecords fit{r.parameters, r.model, r.cohort, r.generator, r.tables, r.observations};
  FitOptions options{r.seed,
                     cl.restarts,
                     cl.fit_report_path,
                     cl.write_fitted_path,
                     cl.parameter_path,
                     c.observations_path};
  FitChoices choices = cl.fit_choices;
  choices.expected_path = cl.expected_path;
  return run_fit(fit, r.expected, options, choices, run_search, out, err);
}

// An option written with one dash (-seed) is taken for the parameter file; when no file has that
// name, the message also says how options are written.
void write_parameter_failure(std::FILE* err, const std::string& path, const Failure& failure) {
  std::string message = failure_message(failure);
  if (failure.kind == FailureKind::CANNOT_OPEN && path.size() > 0 && path[0] == '-') {
    message.insert(message.size() - 1, " (options start with --; 'settle --help' lists them)");
  }
  std::fputs(message.c_str(), err);
}

}  // namespace

bool standard_output_written(std::FILE* out, std::FILE* err) {
  bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
  if (!written) std::fputs("Cannot write standard output.\n", err);
  return written;
}

int run_settle(const CommandLine& cl, RunRecords& r, std::FILE* in, std::FILE* out,
               std::FILE* err) {
  r.seed = cl.has_seed ? cl.seed : static_cast<std::int64_t>(std::time(nullptr));
  seed_generator(r.generator, r.seed);
  std::fprintf(out, "using %s\n", cl.parameter_path.c_str());
  ParameterReading reading = read_parameters(cl.parameter_path.c_str(), r.parameters);
  if (reading.failure) {
    write_parameter_failure(err, cl.parameter_path, *reading.failure);
    return FAILURE_STATUS;
  }
  write_parameter_warnings(err, cl.parameter_path.c_str(), reading, r.parameters);
  r.run_horizon = horizon_of(r.parameters);
  if (!allocate_stats_tables(r.tables, stats_table_rows(r.run_horizon))) {
    write_failure(err, {FailureKind::NUMERIC, "allocation failure in the statistics tables"});
    return FAILURE_STATUS;
  }
  int status =
      r.parameters.fitmodel != 0 ? fitting_run(cl, r, out, err) : decision_run(cl, r, in, out, err);
  release_stats_tables(r.tables);
  if (!standard_output_written(out, err)) status = 1;
  return status;
}

}  // namespace settle
