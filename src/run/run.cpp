#include "run/run.h"

#include <sys/stat.h>

#include <ctime>

#include "fit/fit_driver.h"
#include "model/backward_induction.h"
#include "model/decision_report.h"
#include "numeric/offset_array.h"
#include "sim/statistics_report.h"

namespace settle {

namespace {

struct OutputFile {
  const char* name;
  std::FILE* stream;
};

// Closes an output, reporting a write that did not reach the file; true when all of it did.
bool close_output(const OutputFile& file, std::FILE* err) {
  bool written = std::ferror(file.stream) == 0;
  if (std::fclose(file.stream) != 0) written = false;
  if (!written) std::fprintf(err, "Cannot write %s.\n", file.name);
  return written;
}

bool same_file(std::FILE* a, std::FILE* b) {
  struct stat first {};
  struct stat second {};
  return fstat(fileno(a), &first) == 0 && fstat(fileno(b), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The name of an earlier output that output i writes to as well, or null. Two streams on one file
// each write from their own position, so the later one would overwrite the other's output.
const char* earlier_name_of(const OutputFile* files, int i) {
  for (int j = 0; j < i; ++j) {
    if (same_file(files[i].stream, files[j].stream)) return files[j].name;
  }
  return nullptr;
}

void close_first(OutputFile* files, int count) {
  for (int j = 0; j < count; ++j) std::fclose(files[j].stream);
}

bool open_outputs(OutputFile* files, int count, std::FILE* err) {
  for (int i = 0; i < count; ++i) {
    files[i].stream = std::fopen(files[i].name, "w");
    if (files[i].stream == nullptr) {
      std::fprintf(err, "Cannot open %s.\n", files[i].name);
      close_first(files, i);
      return false;
    }
    if (const char* earlier = earlier_name_of(files, i)) {
      std::fprintf(err, "Cannot write %s: it must not be the same file as %s.\n", files[i].name,
                   earlier);
      close_first(files, i + 1);
      return false;
    }
  }
  return true;
}

int decision_run(const CommandLine& cl, RunRecords& r, std::FILE* in, std::FILE* out,
                 std::FILE* err) {
  OutputFile files[] = {
      {"larv_hab.txt", nullptr}, {"d_matrix.txt", nullptr}, {cl.stats_path.c_str(), nullptr}};
  if (!open_outputs(files, 3, err)) return 1;
  std::FILE* larv_hab = files[0].stream;
  std::FILE* d_matrix = files[1].stream;
  write_matrix_header(d_matrix, r.parameters);
  terminal_fitness(r.model, r.parameters, larv_hab);
  std::fputs("\n", out);
  solve_backward(r.model, r.parameters, larv_hab, out);
  print_decision_chart(d_matrix, r.model.decision_table);
  print_decision_chart(out, r.model.decision_table);
  std::fflush(out);
  std::fgetc(in);
  SimulationRecords simulation{r.parameters, r.model.decision_table, r.cohort, r.generator,
                               r.tables};
  simulate_and_report(files[2].stream, out, r.run_horizon, simulation);
  bool written = true;
  for (const OutputFile& file : files) written = close_output(file, err) && written;
  return written ? 0 : 1;
}

int fitting_run(const CommandLine& cl, RunRecords& r, std::FILE* out, std::FILE* err) {
  if (!read_observed(r.observations, err)) return 1;
  FitRecords fit{r.parameters, r.model, r.cohort, r.generator, r.tables, r.observations};
  FitOptions options{r.seed, cl.restarts, cl.fit_report_path, cl.write_fitted_path};
  return run_fit(fit, options, out, err);
}

bool standard_output_written(std::FILE* out, std::FILE* err) {
  bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
  if (!written) std::fputs("Cannot write standard output.\n", err);
  return written;
}

}  // namespace

std::int64_t stats_table_rows(int run_horizon) {
  std::int64_t longest = run_horizon > TMAX ? run_horizon : TMAX;
  return longest + 1;
}

int horizon_of(const ModelParameters& p) {
  return p.immortal >= 1 ? p.immortal : TMAX;
}

int run_settle(const CommandLine& cl, RunRecords& r, std::FILE* in, std::FILE* out,
               std::FILE* err) {
  r.seed = cl.has_seed ? cl.seed : static_cast<std::int64_t>(std::time(nullptr));
  seed_generator(r.generator, r.seed);
  std::fprintf(out, "using %s\n", cl.parameter_path.c_str());
  read_parameters(cl.parameter_path.c_str(), r.parameters);
  r.run_horizon = horizon_of(r.parameters);
  if (!allocate_stats_tables(r.tables, stats_table_rows(r.run_horizon))) {
    numeric_error("allocation failure in the statistics tables");
  }
  int status =
      r.parameters.fitmodel != 0 ? fitting_run(cl, r, out, err) : decision_run(cl, r, in, out, err);
  release_stats_tables(r.tables);
  if (!standard_output_written(out, err)) status = 1;
  return status;
}

}  // namespace settle
