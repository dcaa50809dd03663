#include "fit/trusted_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fit/exact_objective.h"
#include "fit/fit_space.h"
#include "fit/profile.h"
#include "fit/search_space.h"
#include "model/backward_induction.h"
#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::make_temp_folder;
using testing::parameter_fields;
using testing::parameters_from;
using testing::read_file;
using testing::run_binary;
using testing::write_file;

// examples/default.ini as a fitting run that scores 1000 larvae per observation.
std::string truth_text() {
  std::string text = read_file(std::string(SETTLE_SOURCE_DIR) + "/examples/default.ini");
  auto set = [&text](const std::string& key, const std::string& value) {
    std::size_t at = text.find("\n" + key + " ") + 1;
    text.replace(at, text.find('\n', at) - at, key + " " + value);
  };
  set("fitmodel", "2");
  set("real_N", "1000");
  set("stdx", "0.8");  // 0.1 meanx, as every fit sets it
  return text;
}

std::string with_values(std::string text, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::string key = line.substr(0, line.find(' '));
    std::size_t at = text.find("\n" + key + " ") + 1;
    text.replace(at, text.find('\n', at) - at, line);
  }
  return text;
}

// The exact proportions of the truth at steps 0, 2, ..., 58, as observations: the objective's
// minimum is the truth's own value.
struct KnownAnswer {
  std::string folder = make_temp_folder();
  ModelParameters truth = parameters_from(truth_text());
  Observations observations;
  double truth_value = 0;

  KnownAnswer() {
    auto model = std::make_unique<ModelState>();
    ExpectedWorkspace workspace;
    ExpectedCurve curve;
    ExactRecords exact{truth, *model, workspace, curve, observations};
    exact_objective(exact);
    std::string lines;
    char line[80];
    for (int r = 0; r < NOBS; ++r) {
      observations.obs_adult[r] = static_cast<float>(curve.rows[2 * r].ona / NLARVAE);
      observations.obs_bio[r] = static_cast<float>(curve.rows[2 * r].onb / NLARVAE);
      std::snprintf(line, sizeof line, "%.9g %.9g\n", observations.obs_adult[r],
                    observations.obs_bio[r]);
      lines += line;
    }
    write_file(folder + "/observed.txt", lines);
    truth_value = exact_score(curve, observations, truth.real_N);
    // meanx and delta start off the truth; the others keep it
    write_file(folder + "/start.ini", with_values(truth_text(), {"meanx 6", "delta 1.3"}));
  }
  testing::BinaryRun fit(const std::string& options) {
    return run_binary(folder, "--seed 3 --objective exact " + options + " start.ini");
  }
};

const char* const FIXED_EIGHT = "--fix lamda_ad,lamda_bio,rho1,rho2,gamma,phi,cost,biofilmed";

double pseudo_likelihood(const std::string& out) {
  std::size_t at = out.rfind("Pseudo-Likelihood: ");
  return at == std::string::npos ? NAN : std::stod(out.substr(at + 19));
}

TEST(TrustedFit, BoundedSearchesReachTheKnownMinimumAndFixedValuesStayBitForBit) {
  KnownAnswer known;
  const ModelParameters start = parameters_from(read_file(known.folder + "/start.ini"));
  for (const char* optimizer : {"simplex", "local", "global --max-evaluations 1000 --starts 2",
                                "global --algorithm DE --max-evaluations 1000 --starts 2"}) {
    testing::BinaryRun run = known.fit(std::string("--optimizer ") + optimizer + " " + FIXED_EIGHT +
                                       " --write-fitted fitted.ini");
    ASSERT_EQ(run.status, 0) << optimizer << run.err;
    ModelParameters fitted = parameters_from(read_file(known.folder + "/fitted.ini"));
    // The simplex is not held to the minimum: it stalls on this surface, which is why the other
    // two exist. It fixes parameters on its own road, through single-precision coordinates.
    if (std::string(optimizer) != "simplex") {
      EXPECT_NEAR(pseudo_likelihood(run.out), known.truth_value, 1e-3) << optimizer;
      EXPECT_NEAR(fitted.meanx, 8, 1e-3) << optimizer;
      EXPECT_NEAR(fitted.delta, 1, 1e-3) << optimizer;
    }
    // every fixed parameter, and the untouched fields, exactly as in the start file
    ModelParameters want = start;
    want.meanx = fitted.meanx, want.delta = fitted.delta, want.stdx = 0.1 * fitted.meanx;
    want.fitmodel = 0;
    EXPECT_EQ(parameter_fields(fitted), parameter_fields(want)) << optimizer;
  }
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The report's row as a map from its header.
std::vector<std::pair<std::string, std::string>> report_of(const std::string& path) {
  std::vector<std::string> lines = testing::lines_of(read_file(path));
  std::vector<std::pair<std::string, std::string>> cells;
  if (lines.size() != 2) return cells;
  std::vector<std::string> header = split(lines[0], '\t');
  std::vector<std::string> row = split(lines[1], '\t');
  for (std::size_t i = 0; i < header.size() && i < row.size(); ++i) {
    cells.emplace_back(header[i], row[i]);
  }
  return cells;
}

std::string cell(const std::vector<std::pair<std::string, std::string>>& cells,
                 const std::string& name) {
  for (const auto& [header, value] : cells) {
    if (header == name) return value;
  }
  return "<no column " + name + ">";
}

TEST(TrustedFit, ProfileIntervalsContainTheTruthOrReachTheBounds) {
  KnownAnswer known;
  testing::BinaryRun run = known.fit(std::string("--optimizer local ") + FIXED_EIGHT +
                                     " --profile profile.tsv --profile-points 9 --threads 2"
                                     " --fit-report report.tsv");
  ASSERT_EQ(run.status, 0) << run.err;
  auto report = report_of(known.folder + "/report.tsv");
  EXPECT_EQ(cell(report, "objective"), "exact");
  EXPECT_EQ(cell(report, "optimizer"), "local:LN_NELDERMEAD");
  for (const char* key : {"meanx", "delta"}) {
    const std::string k = key;
    EXPECT_EQ(cell(report, k + "_identified"), "1") << key;
    double truth = k == "meanx" ? 8 : 1;
    EXPECT_LT(std::stod(cell(report, k + "_low")), truth) << key;
    EXPECT_GT(std::stod(cell(report, k + "_high")), truth) << key;
  }
  for (const char* fixed : {"lamda_ad", "cost"}) {
    EXPECT_EQ(cell(report, std::string(fixed) + "_low"), "nan") << fixed;
    EXPECT_EQ(cell(report, std::string(fixed) + "_identified"), "nan") << fixed;
  }
  // each profile: the 9 grid points, the refined points of its two crossings and the best archived
  // point of each of its 8 cells that is not a grid point, by value
  std::vector<std::string> rows = testing::lines_of(read_file(known.folder + "/profile.tsv"));
  ASSERT_GE(rows.size(), 1u + 2 * (9 + 2 * (PROFILE_REFINEMENT - 1)));
  ASSERT_LE(rows.size(), 1u + 2 * (9 + 2 * (PROFILE_REFINEMENT - 1) + 8));
  EXPECT_EQ(rows[0].substr(0, 26), "parameter\tvalue\tobjective\t");
  for (std::size_t r = 2; r < rows.size(); ++r) {
    std::vector<std::string> before = split(rows[r - 1], '\t');
    std::vector<std::string> here = split(rows[r], '\t');
    if (before[0] == here[0]) {
      EXPECT_LE(std::stod(before[1]), std::stod(here[1])) << r;
    }
  }
}

TEST(TrustedFit, SimplexRoadWritesThePlainFitsConsoleByteForByte) {
  // The plain fit of a golden case against the same fit asked for through the new options: the
  // trusted road has its own objective and its own fixing of parameters, which must come to the
  // same numbers.
  std::string golden = testing::golden_path("fit/noisy_fit/");
  std::string folder = make_temp_folder();
  write_file(folder + "/fit.ini", read_file(golden + "fit.ini"));
  write_file(folder + "/observed.txt", read_file(golden + "observed.txt"));
  testing::BinaryRun plain = run_binary(folder, "--seed 2026 --restarts 1 fit.ini");
  ASSERT_EQ(plain.status, 0);
  for (const char* options :
       {"--objective simulated --optimizer simplex", "--expected curve.txt"}) {
    testing::BinaryRun trusted =
        run_binary(folder, std::string("--seed 2026 --restarts 1 ") + options + " fit.ini");
    EXPECT_EQ(trusted.status, 0) << options;
    EXPECT_EQ(trusted.out, plain.out) << options;
    EXPECT_EQ(trusted.err, plain.err) << options;
  }
}

TEST(TrustedFit, ProfilesAreTheSameOnAnyNumberOfThreads) {
  KnownAnswer known;
  std::string files[2];
  int threads[] = {1, 3};
  for (int t = 0; t < 2; ++t) {
    testing::BinaryRun run = known.fit(
        std::string("--optimizer global --max-evaluations 300 --starts 2 ") + FIXED_EIGHT +
        " --profile p.tsv --profile-points 5 --threads " + std::to_string(threads[t]));
    ASSERT_EQ(run.status, 0) << run.err;
    files[t] = read_file(known.folder + "/p.tsv");
  }
  EXPECT_GT(testing::lines_of(files[0]).size(), 10u);
  EXPECT_EQ(files[0], files[1]);
}

TEST(TrustedFit, ProfileOfAParameterThatDoesNotActReachesBothBounds) {
  // Nobody meets any substrate: no larva settles whatever the parameters, so against
  // observations of 0 every objective value is 0, and each profile is flat.
  std::string folder = make_temp_folder();
  std::string lines;
  for (int r = 0; r < NOBS; ++r) lines += "0 0\n";
  write_file(folder + "/observed.txt", lines);
  write_file(folder + "/start.ini", with_values(truth_text(), {"adult_prop 0", "biofilm_prop 0"}));
  testing::BinaryRun run =
      run_binary(folder,
                 "--objective exact --optimizer local --fix "
                 "lamda_ad,lamda_bio,rho1,rho2,delta,gamma,phi,biofilmed --profile p.tsv "
                 "--profile-points 5 --fit-report report.tsv start.ini");
  ASSERT_EQ(run.status, 0) << run.err;
  auto report = report_of(folder + "/report.tsv");
  // the default bounds of cost and meanx
  EXPECT_EQ(cell(report, "cost_low"), "0.01");
  EXPECT_EQ(cell(report, "cost_high"), "10");
  EXPECT_EQ(cell(report, "meanx_low"), "0.1");
  EXPECT_EQ(cell(report, "meanx_high"), "20");
  EXPECT_EQ(cell(report, "cost_identified"), "0");
  EXPECT_EQ(cell(report, "meanx_identified"), "0");
  std::vector<std::string> rows = testing::lines_of(read_file(folder + "/p.tsv"));
  ASSERT_GE(rows.size(), 11u);
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(split(rows[i], '\t')[2], "0") << i;
}

TEST(TrustedFit, ExpectedCurveAtTheAnswerIsTheDecisionRunsCurveOfTheFittedFile) {
  KnownAnswer known;
  testing::BinaryRun fit = known.fit(std::string("--optimizer local ") + FIXED_EIGHT +
                                     " --expected fit_curve.txt --write-fitted fitted.ini");
  ASSERT_EQ(fit.status, 0) << fit.err;
  testing::BinaryRun decision = run_binary(known.folder, "--expected run_curve.txt fitted.ini");
  ASSERT_EQ(decision.status, 0) << decision.err;
  std::string curve = read_file(known.folder + "/fit_curve.txt");
  EXPECT_EQ(curve.substr(0, 21), "time settled ona onb\n");
  EXPECT_EQ(testing::lines_of(curve).size(), 61u);
  EXPECT_EQ(curve, read_file(known.folder + "/run_curve.txt"));
}

}  // namespace
}  // namespace settle

namespace settle {
namespace {

// Every output of a threaded fit, the report without its seconds column.
std::string outputs_of(const std::string& folder) {
  std::string report;
  for (const auto& [header, value] : report_of(folder + "/report.tsv")) {
    if (header != "seconds") report += header + "=" + value + "\n";
  }
  return report + read_file(folder + "/p.tsv") + read_file(folder + "/fitted.ini") +
         read_file(folder + "/curve.txt");
}

TEST(TrustedFit, EveryOutputIsTheSameOnOneFourAndFifteenThreads) {
  KnownAnswer known;
  // the differential evolution on one and fifteen threads only: under the sanitizers each run
  // takes half a minute
  for (const std::string algorithm : {"", " --algorithm DE"}) {
    std::string first;
    for (const int threads : {1, 4, 15}) {
      if (!algorithm.empty() && threads == 4) continue;
      testing::BinaryRun run = known.fit(
          "--optimizer global --max-evaluations 200 --starts 2 --max-starts 6 "
          "--fix lamda_ad,lamda_bio,rho1,rho2,gamma,phi,cost --profile p.tsv --profile-points 5 "
          "--fit-report report.tsv --write-fitted fitted.ini --expected curve.txt --threads " +
          std::to_string(threads) + algorithm);
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string outputs = outputs_of(known.folder);
      if (threads == 1) {
        first = outputs;
        EXPECT_GT(testing::lines_of(read_file(known.folder + "/p.tsv")).size(), 20u);
      } else {
        EXPECT_EQ(outputs, first) << threads << algorithm;
      }
    }
  }
}

// --max-starts is the most starts that run, also below the least that the fit takes by default.
TEST(TrustedFit, NoMoreStartsRunThanTheMostAskedFor) {
  KnownAnswer known;
  for (const std::string most : {"1", "3"}) {
    testing::BinaryRun run = known.fit("--optimizer global --max-evaluations 100 --max-starts " +
                                       most + " " + FIXED_EIGHT + " --fit-report report.tsv");
    ASSERT_EQ(run.status, 0) << run.err;
    auto report = report_of(known.folder + "/report.tsv");
    EXPECT_EQ(cell(report, "starts"), most);
    EXPECT_EQ(cell(report, "optimizer"), "global:GN_CRS2_LM+LN_SBPLX*" + most);
    EXPECT_NE(run.err.find("global: " + most + " starts, best"), std::string::npos) << run.err;
  }
}

// A search far too short to reach the minimum: the profiles find better points, and the best
// of them is the answer written; no row of the profile file lies below it.
TEST(TrustedFit, ABetterPointFoundWhileProfilingBecomesTheAnswer) {
  KnownAnswer known;
  const std::string short_search =
      "--optimizer global --max-evaluations 20 --starts 1 --max-starts 1 --polish none " +
      std::string(FIXED_EIGHT);
  testing::BinaryRun alone = known.fit(short_search);
  testing::BinaryRun run =
      known.fit(short_search + " --profile p.tsv --profile-points 5 --fit-report report.tsv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("it is the answer now, and the profiles are taken again"),
            std::string::npos)
      << run.err;
  const double answer = pseudo_likelihood(run.out);
  EXPECT_LT(answer, pseudo_likelihood(alone.out) - 1);
  double lowest = HUGE_VAL;
  std::vector<std::string> rows = testing::lines_of(read_file(known.folder + "/p.tsv"));
  for (std::size_t r = 1; r < rows.size(); ++r) {
    lowest = std::min(lowest, std::stod(split(rows[r], '\t')[2]));
  }
  EXPECT_GE(lowest, answer - 1e-4);  // the file holds 9 digits
  EXPECT_NEAR(std::stod(cell(report_of(known.folder + "/report.tsv"), "best_value")), answer, 1e-6);
}

// With every parameter fixed the profiles have nothing to search: the answer is the start, and no
// point found on the way can be called a better one.
TEST(TrustedFit, WithEveryParameterFixedTheProfilesFindNoBetterPoint) {
  KnownAnswer known;
  const std::string all_fixed =
      "--optimizer local --fix lamda_ad,lamda_bio,rho1,rho2,delta,gamma,phi,cost,biofilmed,meanx";
  const testing::BinaryRun alone = known.fit(all_fixed);
  const testing::BinaryRun run = known.fit(all_fixed + " --profile p.tsv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("it is the answer now"), std::string::npos) << run.err;
  EXPECT_EQ(pseudo_likelihood(run.out), pseudo_likelihood(alone.out));
  EXPECT_EQ(testing::lines_of(read_file(known.folder + "/p.tsv")).size(), 1u);  // the header
}

// A start a little off the minimum, taken as it is, and a grid of meanx through the minimum's
// value: the first round of profiles finds points below the start by less than the gain that
// takes them again, and the best of them is the answer written, after that one round.
TEST(TrustedFit, ASmallGainMakesTheAnswerWithoutASecondRound) {
  KnownAnswer known;
  write_file(known.folder + "/start.ini", with_values(truth_text(), {"meanx 8.004"}));
  // meanx's five grid values 2, 4, 8, 16 and 32, evenly spaced on its log scale
  write_file(known.folder + "/bounds.txt",
             "lamda_ad 0.0001 0.9999\nlamda_bio 0.0001 0.9999\nrho1 0.0001 0.9999\n"
             "rho2 0.0001 0.9999\nbiofilmed 0.0001 0.9999\ndelta 0.01 10\ngamma 0.01 10\n"
             "cost 0.01 10\nphi 0.01 20\nmeanx 2 32\n");
  const std::string taken_as_it_is =
      "--optimizer local --max-evaluations 1 --bounds bounds.txt " + std::string(FIXED_EIGHT);
  const double start = pseudo_likelihood(known.fit(taken_as_it_is).out);
  testing::BinaryRun run = known.fit(taken_as_it_is + " --profile p.tsv --profile-points 5");
  ASSERT_EQ(run.status, 0) << run.err;
  const double answer = pseudo_likelihood(run.out);
  ASSERT_LT(start - known.truth_value, 0.1);  // the fixture's gain is a small one
  EXPECT_LT(answer, start - 0.001);
  EXPECT_GE(answer, known.truth_value - 1e-6);
  int rounds = 0;
  for (const std::string& line : testing::lines_of(run.err)) {
    rounds += line.find(" points in ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(rounds, 1) << run.err;
  // the first round's point is the answer before the rows are searched the last time
  EXPECT_LT(run.err.find("it is the answer now"), run.err.find("points searched again")) << run.err;
  EXPECT_EQ(run.err.find("taken again"), std::string::npos) << run.err;
}

// The line that says a better point was found shows it below the answer: six decimals, more
// where six print the two alike.
TEST(TrustedFit, ABetterPointIsPrintedWithTheDigitsThatShowItBelow) {
  struct Case {
    double lower;
    double higher;
    int decimals;
  };
  const Case cases[] = {
      {4.2996131, 4.2996134, 7},
      {4.299613, 4.3, 6},
      {37364.2399, 37364.2437, 6},
      {5.5737731, 5.573773102, 9},
      {2.0, std::nextafter(2.0, 3.0), 16},
      {1.0, 1.0, 17},  // alike in every digit: the most there are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimals_apart(c.lower, c.higher), c.decimals) << c.lower << " " << c.higher;
  }
}

// Methods that need a local one get it; a method that cannot run on the problem is an error
// that leaves no output behind.
// Observations beyond single precision read as infinite, and then no point of the space scores a
// number: the exact searches keep no best point, and end where the search did, as the simplex.
TEST(TrustedFit, ObservationsThatNoPointScoresEndAtANanAnswer) {
  KnownAnswer known;
  std::string lines;
  for (int r = 0; r < NOBS; ++r) lines += "1e39 0\n";
  write_file(known.folder + "/observed.txt", lines);
  for (const char* options :
       {"--optimizer local", "--optimizer local --profile p.tsv --profile-points 3",
        "--optimizer global --max-evaluations 20 --starts 1 --max-starts 1"}) {
    testing::BinaryRun run =
        known.fit(std::string(options) + " " + FIXED_EIGHT + " --fit-report report.tsv");
    ASSERT_EQ(run.status, 0) << options << run.err;
    EXPECT_NE(run.out.find("Pseudo-Likelihood: nan"), std::string::npos) << options << run.out;
    EXPECT_EQ(cell(report_of(known.folder + "/report.tsv"), "best_value"), "nan") << options;
    EXPECT_EQ(run.err.find("best 0.000000"), std::string::npos) << options << run.err;
  }
}

TEST(TrustedFit, MethodsThatNeedALocalOneRunAndOneThatCannotRunFails) {
  KnownAnswer known;
  for (const char* options :
       {"--optimizer local --algorithm LN_AUGLAG", "--optimizer local --algorithm LN_AUGLAG_EQ",
        "--optimizer global --max-evaluations 200 --starts 1 --polish LN_AUGLAG"}) {
    testing::BinaryRun run = known.fit(std::string(options) + " " + FIXED_EIGHT);
    EXPECT_EQ(run.status, 0) << options << run.err;
  }
  testing::BinaryRun ags = known.fit(std::string("--optimizer global --algorithm GN_AGS ") +
                                     FIXED_EIGHT + " --fit-report report.tsv");
  EXPECT_EQ(ags.status, 1);
  EXPECT_NE(ags.err.find("The search could not run"), std::string::npos) << ags.err;
  EXPECT_FALSE(std::filesystem::exists(known.folder + "/report.tsv"));
}

}  // namespace
}  // namespace settle

namespace settle {
namespace {

// On the shipped example: every row of the profile file is a point the fit evaluated, and the
// file holds, for each grid cell of each parameter, the best point evaluated there. So no row,
// of any parameter's profile, lies below the lowest row of the cell its value falls in.
TEST(TrustedFit, NoEvaluatedPointLiesBelowTheProfileOfItsCell) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "checked in the release build: under the sanitizers these profiles take minutes";
#endif
  const std::string folder = make_temp_folder();
  const std::string examples = std::string(SETTLE_SOURCE_DIR) + "/examples/";
  write_file(folder + "/fit.ini", read_file(examples + "fit.ini"));
  write_file(folder + "/observed.txt", read_file(examples + "observed.txt"));
  const int points = 5;
  testing::BinaryRun run =
      run_binary(folder,
                 "--seed 1 --objective exact --optimizer global --max-evaluations 400 --starts 2 "
                 "--max-starts 4 --profile p.tsv --profile-points " +
                     std::to_string(points) + " --threads 4 fit.ini");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = testing::lines_of(read_file(folder + "/p.tsv"));
  ASSERT_GT(lines.size(), 50u);
  const std::vector<std::string> header = split(lines[0], '\t');
  struct Row {
    std::string parameter;
    double objective;
    std::vector<double> values;  // by the file's columns 3 on
  };
  std::vector<Row> rows;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    std::vector<std::string> cells = split(lines[r], '\t');
    Row row{cells[0], std::stod(cells[2]), {}};
    for (std::size_t c = 3; c < cells.size(); ++c) row.values.push_back(std::stod(cells[c]));
    rows.push_back(row);
  }
  const FitBounds bounds = default_fit_bounds();
  int compared = 0;
  for (std::size_t column = 3; column < header.size(); ++column) {
    const ParameterKey& key = *fitted_key_named(header[column]);
    const double low = fit_coordinate_of(key, bounds.lower[key.fit_coordinate]);
    const double high = fit_coordinate_of(key, bounds.upper[key.fit_coordinate]);
    const int cells = points - 1;
    // the cells a value may lie in: one, or both beside an edge, where nine digits cannot tell
    auto cells_of = [&](double value) {
      const double share = (fit_coordinate_of(key, value) - low) / (high - low) * cells;
      const double nearest = std::round(share);
      if (std::fabs(share - nearest) < 1e-6) {
        const int edge = static_cast<int>(nearest);
        return std::pair(std::max(edge - 1, 0), std::min(edge, cells - 1));
      }
      const int cell = std::clamp(static_cast<int>(std::floor(share)), 0, cells - 1);
      return std::pair(cell, cell);
    };
    std::vector<double> lowest(cells, HUGE_VAL);
    for (const Row& row : rows) {
      if (row.parameter != header[column]) continue;
      const auto [first, last] = cells_of(row.values[column - 3]);
      for (int c = first; c <= last; ++c) lowest[c] = std::min(lowest[c], row.objective);
    }
    for (const Row& row : rows) {
      const auto [first, last] = cells_of(row.values[column - 3]);
      if (first != last || lowest[first] == HUGE_VAL) continue;
      EXPECT_GE(row.objective, lowest[first] - 1e-4) << header[column] << " cell " << first;
      ++compared;
    }
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace settle

namespace settle {
namespace {

// Without --threads a fit takes SLURM's count when the variable is set, else the cores the
// process may run on; --threads wins over both. The error stream says how many ran.
TEST(TrustedFit, ThreadsComeFromTheOptionElseSlurmElseTheAffinity) {
  KnownAnswer known;
  const std::string fit =
      std::string("--optimizer global --max-evaluations 100 --starts 8 ") + FIXED_EIGHT;
  struct Case {
    std::string prefix;
    std::string options;
    const char* line;
  };
  const Case cases[] = {
      {"env SLURM_CPUS_PER_TASK=3", "", "8 starts on 3 threads"},
      {"env SLURM_CPUS_PER_TASK=3", " --threads 5", "8 starts on 5 threads"},
      {"env -u SLURM_CPUS_PER_TASK taskset -c 0,1", "", "8 starts on 2 threads"},
  };
  for (const Case& c : cases) {
    // the affinity case needs two cores to give
    if (c.prefix.find("taskset") != std::string::npos && std::thread::hardware_concurrency() < 2) {
      continue;
    }
    testing::BinaryRun run =
        run_binary(known.folder, "--seed 3 --objective exact " + fit + c.options + " start.ini",
                   c.prefix + " ");
    ASSERT_EQ(run.status, 0) << c.prefix << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << c.prefix << c.options << run.err;
  }
}

// Under a limit on the address space that leaves no room for a second thread's stack and arena,
// a profiled fit that asks for two threads runs on one and writes what it writes on one.
TEST(TrustedFit, AnAddressSpaceLimitLeavesTheFitOneThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
  KnownAnswer known;
  const std::string fit = std::string("--optimizer global --max-evaluations 300 --starts 2 ") +
                          FIXED_EIGHT + " --profile p.tsv --profile-points 5 --fit-report r.tsv";
  testing::BinaryRun free = known.fit(fit + " --threads 1");
  ASSERT_EQ(free.status, 0) << free.err;
  const std::string profile = read_file(known.folder + "/p.tsv");
  const std::string report = read_file(known.folder + "/r.tsv");
  std::filesystem::remove(known.folder + "/p.tsv");
  std::filesystem::remove(known.folder + "/r.tsv");
  testing::BinaryRun limited =
      run_binary(known.folder, "--seed 3 --objective exact " + fit + " --threads 2 start.ini",
                 "ulimit -v 65536 && ");
  ASSERT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.out, free.out);
  EXPECT_NE(limited.err.find("starts on 1 threads"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("points searched again in"), std::string::npos) << limited.err;
  EXPECT_EQ(limited.err.find("on 2 threads"), std::string::npos) << limited.err;
  EXPECT_EQ(read_file(known.folder + "/p.tsv"), profile);
  const auto without_seconds = [](const std::string& text) {
    const std::vector<std::string> lines = testing::lines_of(text);
    std::string kept;
    for (const std::string& line : lines) {
      std::vector<std::string> fields;
      std::size_t at = 0;
      for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
      fields.push_back(line.substr(at));
      if (fields.size() > 20) fields[20] = "";  // the seconds column
      for (const std::string& field : fields) kept += field + '\t';
      kept += '\n';
    }
    return kept;
  };
  EXPECT_EQ(without_seconds(read_file(known.folder + "/r.tsv")), without_seconds(report));
}

}  // namespace
}  // namespace settle
