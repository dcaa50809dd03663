#include "fit/fit_outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fit_driver.h"
#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::golden_path;
using testing::make_temp_folder;
using testing::read_file;
using testing::run_binary;
using testing::write_file;

TEST(ParameterFileWriter, ReadsBackToTheSameValues) {
  ModelParameters p;
  p.lamda_ad = 0.1 + 1e-17, p.lamda_bio = 1.0 / 3, p.rho1 = 0.999999999999, p.rho2 = 5e-324;
  p.sigma_ad = -2.5e300, p.sigma_bio = HUGE_VAL, p.adults = -HUGE_VAL, p.biofilmed = 0.77351086;
  p.phi = std::exp(40.0), p.delta = 1, p.gamma = -0.0, p.cost = 1e-300, p.adult_prop = 0.05;
  p.biofilm_prop = 0.1, p.meanx = 2.2282034244060069, p.stdx = 0.1 * p.meanx;
  p.simulate = 20, p.immortal = -2147483647 - 1, p.fitmodel = 37, p.real_N = 2147483647;
  std::FILE* stream = std::tmpfile();
  write_parameter_file(stream, p);
  std::rewind(stream);
  ModelParameters back;
  read_parameter_stream(stream, back);
  std::fclose(stream);
  ModelParameters want = p;
  want.fitmodel = 0;
  EXPECT_EQ(testing::parameter_fields(back), testing::parameter_fields(want));
  EXPECT_TRUE(std::signbit(back.gamma));
}

TEST(Reevaluation, MeanAndStandardErrorOfTheMean) {
  const float values[] = {1, 2, 3, 4};
  Reevaluation r = summarise(values, 4);
  EXPECT_DOUBLE_EQ(r.mean, 2.5);
  EXPECT_DOUBLE_EQ(r.standard_error, std::sqrt(5.0 / 3) / 2);
  const float same[] = {7, 7, 7};
  EXPECT_EQ(summarise(same, 3).standard_error, 0);
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Runs a golden fit case (with another fitmodel, if given) with extra options in a fresh folder.
struct FitFolder {
  std::string folder = make_temp_folder();
  explicit FitFolder(const char* fitmodel = "fitmodel 2", const std::string& name = "noisy_fit") {
    std::string params = read_file(golden_path("fit/" + name + "/fit.ini"));
    std::string::size_type line = params.find("\nfitmodel ") + 1;
    params.replace(line, params.find('\n', line) - line, fitmodel);
    write_file(folder + "/fit.ini", params);
    write_file(folder + "/observed.txt", read_file(golden_path("fit/" + name + "/observed.txt")));
  }
  testing::BinaryRun run(const std::string& options) {
    return run_binary(folder, "--seed 2026 " + options + " fit.ini");
  }
};

TEST(FitReport, ColumnsAndTypes) {
  FitFolder fit("fitmodel 5");  // enough replicates that the answer scores finitely again
  ASSERT_EQ(fit.run("--fit-report report.tsv").status, 0);
  std::vector<std::string> lines = split(read_file(fit.folder + "/report.tsv"), '\n');
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> header = split(lines[0], '\t');
  std::vector<std::string> row = split(lines[1], '\t');
  const std::vector<std::string> want_header = {
      "seed",        "fitmodel",  "real_N",   "converged", "evaluations", "best_value",
      "reeval_mean", "reeval_se", "lamda_ad", "lamda_bio", "rho1",        "rho2",
      "delta",       "gamma",     "phi",      "cost",      "biofilmed",   "meanx"};
  EXPECT_EQ(header, want_header);
  ASSERT_EQ(row.size(), header.size());
  EXPECT_EQ(row[0], "2026");
  EXPECT_EQ(row[1], "5");
  EXPECT_EQ(row[2], "50");
  EXPECT_TRUE(row[3] == "0" || row[3] == "1");
  EXPECT_GE(std::stoi(row[4]), 11);
  std::string console = read_file(fit.folder + "/.stdout");
  std::string best = console.substr(console.find("Pseudo-Likelihood: ") + 19);
  EXPECT_FLOAT_EQ(std::stof(row[5]), std::stof(best));
  EXPECT_GT(std::stod(row[7]), 0);  // the noisy objective varies at the answer
  for (std::size_t i = 8; i < row.size(); ++i) EXPECT_GT(std::stod(row[i]), 0) << header[i];
}

TEST(FitReport, NoSpreadWhereTheObjectiveCannotVary) {
  FitFolder fit("fitmodel -1", "converges_at_once");  // every evaluation scores 0
  ASSERT_EQ(fit.run("--fit-report report.tsv").status, 0);
  std::vector<std::string> row = split(split(read_file(fit.folder + "/report.tsv"), '\n')[1], '\t');
  EXPECT_EQ(row[7], "0");
}

TEST(FitOptions, WithoutThemTheConsoleIsUnchanged) {
  FitFolder fit;
  testing::BinaryRun run = fit.run("--restarts 0");
  EXPECT_EQ(run.out, read_file(golden_path("fit/noisy_fit/stdout.txt")));
  EXPECT_EQ(run.err, read_file(golden_path("fit/noisy_fit/stderr.txt")));
}

TEST(FitOptions, FittedFileRunsAsADecisionRun) {
  FitFolder fit;
  ASSERT_EQ(fit.run("--write-fitted fitted.ini").status, 0);
  std::string fitted = read_file(fit.folder + "/fitted.ini");
  EXPECT_NE(fitted.find("\nfitmodel 0\n"), std::string::npos);
  ModelParameters p = testing::parameters_from(fitted);
  EXPECT_EQ(p.stdx, 0.1 * p.meanx);
  testing::BinaryRun decision = run_binary(fit.folder, "--seed 1 fitted.ini");
  EXPECT_EQ(decision.status, 0);
  EXPECT_NE(read_file(fit.folder + "/d_matrix.txt"), "<missing>");
}

TEST(FitOptions, OutputFailures) {
  struct Case {
    const char* name;
    const char* options;
    const char* err_start;
    bool fit_printed;
  } cases[] = {
      {"report in a missing folder", "--fit-report no/such/r.tsv", "Cannot open no/such/r.tsv.\n",
       false},
      {"fitted file in a missing folder", "--write-fitted no/such/f.ini",
       "Cannot open no/such/f.ini.\n", false},
      {"report on a full disk", "--fit-report /dev/full", "Cannot write /dev/full.\n", true},
      {"report and fitted file in one", "--fit-report x.txt --write-fitted ./x.txt",
       "Cannot write ./x.txt: it must not be the same file as x.txt.\n", false},
      {"fitted file onto the parameter file", "--write-fitted fit.ini",
       "Cannot write fit.ini: it must not be the same file as fit.ini.\n", false},
      {"report onto the observations", "--fit-report observed.txt",
       "Cannot write observed.txt: it must not be the same file as observed.txt.\n", false},
      {"bad restarts", "--restarts many", nullptr, false},
  };
  for (const Case& c : cases) {
    FitFolder fit("fitmodel -1");
    testing::BinaryRun run = fit.run(c.options);
    if (c.err_start == nullptr) {
      EXPECT_EQ(run.status, 2) << c.name;
      EXPECT_EQ(run.err,
                "Invalid value 'many' for --restarts: it must be a whole number from 0 "
                "to 1000.\n")
          << c.name;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err.substr(run.err.size() - std::string(c.err_start).size()), c.err_start)
        << c.name;
    EXPECT_EQ(run.out.find("starting values:") != std::string::npos, c.fit_printed) << c.name;
    EXPECT_EQ(read_file(fit.folder + "/observed.txt"),
              read_file(golden_path("fit/noisy_fit/observed.txt")))
        << c.name << ": an input was overwritten";
  }
}

// McKinnon's function with tau 1, theta 15, phi 10: the simplex can stop on the line x = 0 away
// from the minimum -0.25 at (0, -0.5).
double mckinnon(const FloatVector& p) {
  double x = p[1], y = p[2];
  return (x <= 0 ? 15 * 10 * std::fabs(x) : 15 * x) + y + y * y;
}

TEST(Restarts, MoveOnFromWhereARoundStopped) {
  FloatVector start = vector(1, 2), best = vector(1, 2);
  start[1] = -1.625f, start[2] = -1;
  std::FILE* null = std::tmpfile();
  FitResult once = minimise_with_restarts(start, 2, FIT_TOLERANCE, mckinnon, 0, best, null, null);
  EXPECT_EQ(once.flag, 0);
  EXPECT_GT(once.best_value, -0.2f);
  FitResult twice = minimise_with_restarts(start, 2, FIT_TOLERANCE, mckinnon, 1, best, null, null);
  EXPECT_NEAR(twice.best_value, -0.25, 1e-3);
  EXPECT_NEAR(best[2], -0.5, 0.02);
  EXPECT_GT(twice.evaluations, once.evaluations);
  std::fclose(null);
  release_vector(start, 1, 2);
  release_vector(best, 1, 2);
}

}  // namespace
}  // namespace settle
