/*
 * Checks what a fit leaves behind: the fitted parameter file, the one-row report with its
 * re-evaluation columns, and the answer that restarts improve. Some tests call the writers and the
 * minimiser directly, on temporary streams or a known function; the others run the whole program
 * in a fresh folder and compare its files, console and exit status. Those runs share one helper
 * folder type, which copies a golden case and swaps its fitmodel line before the program starts.
 * The seed is fixed there, so two runs of one case can be compared byte for byte.
 */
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

// The values sit where a text format loses something: 0.1 + 1e-17 is the double just above 0.1 and
// needs 17 digits to be told from it, 5e-324 is the smallest positive double, and two fields are
// infinite.
TEST(ParameterFileWriter, ReadsBackToTheSameValues) {
  ModelParameters p;
  p.lamda_ad = 0.1 + 1e-17, p.lamda_bio = 1.0 / 3, p.rho1 = 0.999999999999, p.rho2 = 5e-324;
  p.sigma_ad = -2.5e300, p.sigma_bio = HUGE_VAL, p.adults = -HUGE_VAL, p.biofilmed = 0.77351086;
  p.phi = std::exp(40.0), p.delta = 1, p.gamma = -0.0, p.cost = 1e-300, p.adult_prop = 0.05;
  p.biofilm_prop = 0.1, p.meanx = 2.2282034244060069, p.stdx = 0.1 * p.meanx;
  // The lowest 32-bit int is spelled as a difference because 2147483648 itself does not fit an
  // int.
  p.simulate = 20, p.immortal = -2147483647 - 1, p.fitmodel = 37, p.real_N = 2147483647;
  std::FILE* stream = std::tmpfile();
  write_parameter_file(stream, p);
  // The stream stands at its end after the write, and C requires a repositioning between writing
  // and reading the same stream.
  std::rewind(stream);
  ModelParameters back;
  read_parameter_stream(stream, back);
  std::fclose(stream);
  ModelParameters want = p;
  // All fields must survive except fitmodel: 37 goes in and 0 comes back, since the written file
  // is meant for a decision run, not another fit.
  want.fitmodel = 0;
  EXPECT_EQ(testing::parameter_fields(back), testing::parameter_fields(want));
  // -0.0 == 0.0 holds for doubles, so the sign of the zero is checked on its own.
  EXPECT_TRUE(std::signbit(back.gamma));
}

TEST(Reevaluation, MeanAndStandardErrorOfTheMean) {
  const float values[] = {1, 2, 3, 4};
  Reevaluation r = summarise(values, 4);
  EXPECT_DOUBLE_EQ(r.mean, 2.5);
  // The squared deviations from 2.5 add up to 5; dividing by n - 1 = 3 gives the sample variance,
  // and its root over sqrt(4) = 2 is about 0.645.
  EXPECT_DOUBLE_EQ(r.standard_error, std::sqrt(5.0 / 3) / 2);
  const float same[] = {7, 7, 7};
  EXPECT_EQ(summarise(same, 3).standard_error, 0);
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  // A separator at the very end adds no empty part, so "a\nb\n" gives two parts; empty parts
  // between separators are kept.
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Runs a golden fit case (with another fitmodel, if given) with extra options in a fresh folder.
struct FitFolder {
  std::string folder = make_temp_folder();
  explicit FitFolder(const char* fitmodel = "fitmodel 2", const std::string& name = "noisy_fit") {
    std::string params = read_file(golden_path("fit/" + name + "/fit.ini"));
    // The leading newline ties the match to the start of a line, and + 1 steps past it. The golden
    // file must have such a line below its first: with no match, npos + 1 wraps to 0 and the first
    // line would be replaced.
    std::string::size_type line = params.find("\nfitmodel ") + 1;
    params.replace(line, params.find('\n', line) - line, fitmodel);
    write_file(folder + "/fit.ini", params);
    write_file(folder + "/observed.txt", read_file(golden_path("fit/" + name + "/observed.txt")));
  }
  testing::BinaryRun run(const std::string& options) {
    return run_binary(folder, "--seed 2026 " + options + " fit.ini");
  }
};

// Eight columns describe the run and ten hold the fitted values, so fitted value k is column 8 +
// k. Their order is the report's own: biofilmed comes ninth here but fifth in the fit space, and
// phi and cost are swapped.
const char* const REPORT_HEADER =
    "seed\tfitmodel\treal_N\tconverged\tevaluations\tbest_value\treeval_mean\treeval_se"
    "\tlamda_ad\tlamda_bio\trho1\trho2\tdelta\tgamma\tphi\tcost\tbiofilmed\tmeanx\n";

// The expected rows pin the precision too: nine digits, enough to identify any float, for the best
// value 1829.85376, and 17 for doubles, as 1.0 / 3 shows.
TEST(FitReport, OneRowOfTheRunTheAnswerAndTheFittedValues) {
  ModelParameters p;
  p.lamda_ad = 0.5, p.lamda_bio = 0.25, p.rho1 = 0.125, p.rho2 = 0.75, p.delta = 1.5;
  p.gamma = 2.5, p.phi = 3.5, p.cost = 4.5, p.biofilmed = 0.0625, p.meanx = 1.0 / 3;
  p.sigma_ad = 9, p.adults = 9, p.fitmodel = 7, p.real_N = 50;  // not fitted: not reported
  struct Case {
    const char* name;
    FitResult result;
    Reevaluation again;
    const char* want_start;  // the row up to the fitted values
  } cases[] = {
      {"converged",
       {0, 63, 1829.85376f},
       {1830.25, 0.125},
       "2026\t7\t50\t1\t63\t1829.85376\t1830.25\t0.125"},
      {"stopped at the budget", {1, 512, -0.0f}, {0, 0}, "2026\t7\t50\t0\t512\t-0\t0\t0"},
      // An evaluation that scored infinitely leaves the mean infinite and the spread undefined.
      {"infinite re-evaluation",
       {0, 11, 2.5f},
       {HUGE_VAL, std::nan("")},
       "2026\t7\t50\t1\t11\t2.5\tinf\tnan"},
      {"negative NaN is written without a sign",
       {0, 11, 2.5f},
       {-std::nan(""), -std::nan("")},
       "2026\t7\t50\t1\t11\t2.5\tnan\tnan"},
  };
  for (const Case& c : cases) {
    std::FILE* stream = std::tmpfile();
    FitReport report;
    report.seed = 2026;
    report.parameters = p;
    // The column reads the opposite way to the flag: flag 0 is reported as 1, flag 1 as 0.
    report.converged = c.result.flag == 0;
    report.evaluations = c.result.evaluations;
    report.best_value = c.result.best_value;
    report.again = c.again;
    write_fit_report(stream, report);
    EXPECT_EQ(testing::contents_of(stream),
              std::string(REPORT_HEADER) + c.want_start +
                  "\t0.5\t0.25\t0.125\t0.75\t1.5\t2.5\t3.5\t4.5\t0.0625\t0.33333333333333331\n")
        << c.name;
    std::fclose(stream);
  }
}

// The value a fit coordinate moved by +1 gives: vertex d + 1 of the starting simplex.
double one_step_up(double value, bool probability) {
  // The step is taken in float, as the fit's coordinates are, and the way back in double. The same
  // rounding is needed because the caller compares 17 digits. A probability of 0.5 has coordinate
  // 0, moves to 1 and comes back as about 0.731.
  if (probability) {
    float coordinate = static_cast<float>(std::log(value / (1 - value))) + 1.0f;
    return 1 / (1 + std::exp(-static_cast<double>(coordinate)));
  }
  float coordinate = static_cast<float>(std::log(value)) + 1.0f;
  return std::exp(static_cast<double>(coordinate));
}

TEST(FitReport, WholeRowOfAFitThatDrawsNothing) {
  // With no replicates every vertex scores 0, so the simplex stops after its eleven starting
  // vertices and ranks the last of them lowest: every coordinate one above the start. Nothing is
  // drawn, so the row cannot depend on the random stream.
  FitFolder fit("fitmodel -1", "converges_at_once");
  ASSERT_EQ(fit.run("--fit-report report.tsv").status, 0);
  // The case's starting values in report order. The five marked true move on the logit scale, the
  // others on the log scale, where one step multiplies by e: 0.5 becomes about 1.359.
  struct Start {
    double value;
    bool probability;
  } starts[] = {{0.1, true},  {0.2, true}, {0.9, true},  {0.5, true}, {1, false},
                {0.5, false}, {2, false},  {0.5, false}, {0.5, true}, {8, false}};
  std::string want = std::string(REPORT_HEADER) + "2026\t-1\t50\t1\t11\t-0\t0\t0";
  for (const Start& s : starts) {
    char value[32];
    std::snprintf(value, sizeof value, "\t%.17g", one_step_up(s.value, s.probability));
    want += value;
  }
  EXPECT_EQ(read_file(fit.folder + "/report.tsv"), want + "\n");
}

TEST(FitReport, AgreesWithTheConsoleOfTheSameRun) {
  FitFolder fit("fitmodel 5");
  ASSERT_EQ(fit.run("--fit-report report.tsv").status, 0);
  std::vector<std::string> lines = split(read_file(fit.folder + "/report.tsv"), '\n');
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0] + "\n", REPORT_HEADER);
  std::vector<std::string> row = split(lines[1], '\t');
  ASSERT_EQ(row.size(), 18u);
  EXPECT_EQ(row[0], "2026");
  EXPECT_EQ(row[1], "5");
  EXPECT_EQ(row[2], "50");
  std::string errors = read_file(fit.folder + "/.stderr");
  EXPECT_EQ(row[3], errors.find("Convergence Failure") == std::string::npos ? "1" : "0");
  EXPECT_GE(std::stoi(row[4]), 11);  // the starting vertices at least
  std::vector<std::string> console = testing::lines_of(read_file(fit.folder + "/.stdout"));
  ASSERT_GE(console.size(), 3u);
  char best[64];
  std::snprintf(best, sizeof best, "Pseudo-Likelihood: %f", std::stod(row[5]));
  EXPECT_EQ(console.back(), best);
  // The fitted values, rounded as the console's final line rounds them.
  const int digits[] = {3, 3, 3, 3, 1, 1, 1, 1, 3, 1};
  std::string rounded;
  for (int k = 0; k < 10; ++k) {
    char value[32];
    std::snprintf(value, sizeof value, "%5.*g%s", digits[k], std::stod(row[8 + k]),
                  k < 9 ? " " : "");
    rounded += value;
  }
  EXPECT_EQ(console[console.size() - 2], rounded);
}

TEST(FitOptions, WithoutThemTheConsoleIsUnchanged) {
  FitFolder fit;
  // An explicit 0 must equal the default: these golden files are also the ones expected of a run
  // without the option.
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
  // Exact equality holds only if both numbers were written with enough digits to read back
  // unchanged.
  EXPECT_EQ(p.stdx, 0.1 * p.meanx);
  testing::BinaryRun decision = run_binary(fit.folder, "--seed 1 fitted.ini");
  EXPECT_EQ(decision.status, 0);
  // A fit does not write this file, so its presence shows that the second run took the decision
  // road.
  EXPECT_NE(read_file(fit.folder + "/d_matrix.txt"), "<missing>");
}

// Bad paths and clashes must be refused before the fit starts; a full disk shows only on writing,
// after the fit has printed. The clash check must look past spelling, since ./x.txt and x.txt name
// one file.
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
    // A null message marks a usage error, which ends with status 2 instead of 1.
    if (c.err_start == nullptr) {
      EXPECT_EQ(run.status, 2) << c.name;
      EXPECT_EQ(run.err,
                "Invalid value 'many' for --restarts: it must be a whole number from 0 "
                "to 1000.\n")
          << c.name;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.name;
    // The message is compared with the end of stderr, because a fit that ran has already printed
    // its progress there.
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
  // Both branches are 0 at x = 0, and y + y * y is lowest at y = -0.5, where it is -0.25.
  double x = p[1], y = p[2];
  return (x <= 0 ? 15 * 10 * std::fabs(x) : 15 * x) + y + y * y;
}

TEST(Restarts, MoveOnFromWhereARoundStopped) {
  FloatVector start = vector(1, 2), best = vector(1, 2);
  start[1] = -1.625f, start[2] = -1;
  std::FILE* null = std::tmpfile();
  FitResult once = minimise_with_restarts(start, 2, FIT_TOLERANCE, mckinnon, 0, best, null, null);
  EXPECT_EQ(once.flag, 0);
  // The round reports convergence yet stays above -0.2, which is the false stop the restart has to
  // escape.
  EXPECT_GT(once.best_value, -0.2f);
  FitResult twice = minimise_with_restarts(start, 2, FIT_TOLERANCE, mckinnon, 1, best, null, null);
  EXPECT_NEAR(twice.best_value, -0.25, 1e-3);
  // A value within 1e-3 of the minimum confines y only to about 0.032 around -0.5, so this bound
  // is the tighter one.
  EXPECT_NEAR(best[2], -0.5, 0.02);
  EXPECT_GT(twice.evaluations, once.evaluations);
  std::fclose(null);
  release_vector(start, 1, 2);
  release_vector(best, 1, 2);
}

}  // namespace
}  // namespace settle
