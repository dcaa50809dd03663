// End-to-end runs of the real binary with the multinomial likelihood, on the one-cohort example.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/parameters.h"
#include "fit/exact_objective.h"
#include "fit/multinomial.h"
#include "fit/observation_counts.h"
#include "fit/search_space.h"
#include "model/model_state.h"
#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::golden_path;
using testing::make_temp_folder;
using testing::read_file;
using testing::run_binary;
using testing::write_file;

const std::string EXAMPLES = std::string(SETTLE_SOURCE_DIR) + "/examples/";
const char* const ALL_FIXED =
    "--fix lamda_ad,lamda_bio,rho1,rho2,delta,gamma,phi,cost,biofilmed,meanx";

// A folder with the one-cohort example's parameter file and both of its observation files.
std::string cohort_folder() {
  std::string folder = make_temp_folder();
  for (const char* file : {"cohort.ini", "cohort_observed.txt", "cohort_counts.txt"}) {
    write_file(folder + "/" + file, read_file(EXAMPLES + file));
  }
  return folder;
}

std::vector<std::string> tab_split(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
  return parts;
}

// The goodness of fit at the example's start, computed through the library.
GoodnessOfFit goodness_at_start(const std::string& folder, const std::string& observations) {
  ModelParameters p = testing::parameters_from(read_file(folder + "/cohort.ini"));
  p.stdx = 0.1 * p.meanx;  // as every fit sets it
  Observations observed;
  EXPECT_TRUE(
      read_fit_observations({folder + "/" + observations, true, p.real_N}, observed, stderr));
  auto model = std::make_unique<ModelState>();
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  ExactRecords exact{p, *model, workspace, curve, observed};
  exact_objective(exact);
  return goodness_of_fit(curve, *observed.counts);
}

// With every parameter fixed the answer is the start, so the whole console and the report's
// goodness columns follow from the curve there.
TEST(MultinomialFit, WholeConsoleAndReportOfTheStartUnderEitherObservationsFile) {
  for (const char* observations : {"cohort_observed.txt", "cohort_counts.txt"}) {
    const std::string folder = cohort_folder();
    const GoodnessOfFit g = goodness_at_start(folder, observations);
    testing::BinaryRun run =
        run_binary(folder, std::string("--seed 2026 --objective exact --likelihood multinomial ") +
                               "--observations " + observations + " " + ALL_FIXED +
                               " --fit-report report.tsv cohort.ini");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    char tail[400];
    std::snprintf(tail, sizeof tail,
                  "Deviance: %f on %d degrees of freedom (%d cells with p > 0, %d of them with "
                  "an expected count below 5)\nMultinomial half-deviance: %f\n",
                  g.deviance, g.cells - 1, g.cells, g.small_cells, g.deviance / 2);
    const std::string values =
        "lamda_ad lamda_bio rho1 rho2 delta gamma phi cost biofilmed meanx\n"
        "  0.2  0.35   0.9  0.96     1   0.5     2   0.7  0.88     6\n";
    EXPECT_EQ(run.out,
              "using cohort.ini\nstarting values:\n" + values + "final values:\n" + values + tail)
        << observations;

    const std::vector<std::string> lines = testing::lines_of(read_file(folder + "/report.tsv"));
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> header = tab_split(lines[0]);
    const std::vector<std::string> row = tab_split(lines[1]);
    ASSERT_GE(header.size(), 4u);
    ASSERT_EQ(header.size(), row.size());
    const std::size_t n = header.size();
    EXPECT_EQ(std::vector<std::string>(header.begin() + n - 4, header.end()),
              (std::vector<std::string>{"deviance", "deviance_df", "cells", "small_cells"}));
    EXPECT_DOUBLE_EQ(std::stod(row[n - 4]), g.deviance) << observations;
    EXPECT_EQ(row[n - 3], std::to_string(g.cells - 1));
    EXPECT_EQ(row[n - 2], std::to_string(g.cells));
    EXPECT_EQ(row[n - 1], std::to_string(g.small_cells));
    // the re-evaluations score the plain objective's rows at steps 0, 2, ..., 58, which counts
    // by step do not have
    ASSERT_EQ(std::vector<std::string>(header.begin() + 6, header.begin() + 8),
              (std::vector<std::string>{"reeval_mean", "reeval_se"}));
    if (std::string(observations) == "cohort_counts.txt") {
      EXPECT_EQ(row[6], "nan");
      EXPECT_EQ(row[7], "nan");
    } else {
      EXPECT_TRUE(std::isfinite(std::stod(row[6]))) << row[6];
      EXPECT_GT(std::stod(row[6]), 0);
    }
  }
}

// The 12 counts of the counts file make 25 cells; the 30 rows of proportions 61.
TEST(MultinomialFit, CellsAreThoseOfTheObservationSteps) {
  const std::string folder = cohort_folder();
  EXPECT_LE(goodness_at_start(folder, "cohort_counts.txt").cells, 25);
  EXPECT_LE(goodness_at_start(folder, "cohort_observed.txt").cells, 61);
  EXPECT_GT(goodness_at_start(folder, "cohort_observed.txt").cells, 25);
}

// The options' defaults, given, change no byte of the plain fit.
TEST(MultinomialFit, PseudoLikelihoodAndTheDefaultObservationsFileLeaveThePlainFitAsItWas) {
  const std::string golden = golden_path("fit/noisy_fit/");
  const std::string folder = make_temp_folder();
  write_file(folder + "/fit.ini", read_file(golden + "fit.ini"));
  write_file(folder + "/observed.txt", read_file(golden + "observed.txt"));
  testing::BinaryRun run =
      run_binary(folder, "--seed 2026 --likelihood pseudo --observations observed.txt fit.ini");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, read_file(golden + "stdout.txt"));
  EXPECT_EQ(run.err, read_file(golden + "stderr.txt"));
}

// A profiled local fit of two parameters: the summary has a line for each, in the report's
// order, whose interval and verdict are the report's.
TEST(MultinomialFit, ProfileSummaryAgreesWithTheReport) {
  const std::string folder = cohort_folder();
  testing::BinaryRun run = run_binary(
      folder,
      "--seed 2026 --objective exact --optimizer local --likelihood multinomial --observations "
      "cohort_counts.txt --fix lamda_ad,lamda_bio,rho1,rho2,gamma,phi,cost,biofilmed "
      "--profile-points 7 --threads 2 --profile profile.tsv --fit-report report.tsv cohort.ini");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> out = testing::lines_of(run.out);
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[out.size() - 5], "95 % profile intervals:");
  const std::vector<std::string> lines = testing::lines_of(read_file(folder + "/report.tsv"));
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> header = tab_split(lines[0]);
  const std::vector<std::string> row = tab_split(lines[1]);
  auto cell = [&](const std::string& name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return row[i];
    }
    return std::string("<none>");
  };
  const char* keys[] = {"delta", "meanx"};  // report order
  for (int i = 0; i < 2; ++i) {
    const std::string key = keys[i];
    const std::string line = out[out.size() - 4 + i];
    char want[200];
    std::snprintf(want, sizeof want, "%-9s %10.4g  [%.4g, %.4g]  ", key.c_str(),
                  std::stod(cell(key)), std::stod(cell(key + "_low")),
                  std::stod(cell(key + "_high")));
    EXPECT_EQ(line.substr(0, std::string(want).size()), want);
    const std::string verdict = line.substr(std::string(want).size());
    if (cell(key + "_identified") == "1") {
      EXPECT_EQ(verdict, "determined") << key;
    } else {
      EXPECT_EQ(verdict.rfind("not determined", 0), 0u) << key << ": " << verdict;
    }
  }
  EXPECT_EQ(out[out.size() - 2].rfind("Deviance: ", 0), 0u);
  EXPECT_EQ(out.back().rfind("Multinomial half-deviance: ", 0), 0u);
}

// Each row of a profile file is a point that a user may score or start from again: read back
// from the file, it scores the very objective written beside it. One cohort's objective jumps
// where the decision table changes: rounded to nine digits, two rows of this profile scored more
// than 100 away, one of them not at all.
TEST(MultinomialFit, EveryProfileRowReadBackScoresTheObjectiveWrittenBesideIt) {
  const std::string folder = cohort_folder();
  testing::BinaryRun run = run_binary(
      folder,
      "--seed 3 --objective exact --optimizer global --likelihood multinomial --observations "
      "cohort_observed.txt --fix lamda_bio,rho1,rho2,delta,gamma,phi,cost --max-evaluations 300 "
      "--starts 2 --max-starts 2 --profile-points 5 --threads 4 --profile profile.tsv cohort.ini");
  ASSERT_EQ(run.status, 0) << run.err;
  const ModelParameters start = testing::parameters_from(read_file(folder + "/cohort.ini"));
  Observations observed;
  ASSERT_TRUE(read_fit_observations({folder + "/cohort_observed.txt", true, start.real_N}, observed,
                                    stderr));
  auto model = std::make_unique<ModelState>();
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  const std::vector<std::string> lines = testing::lines_of(read_file(folder + "/profile.tsv"));
  ASSERT_GT(lines.size(), 30u);
  const std::vector<std::string> header = tab_split(lines[0]);
  int scored = 0;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    const std::vector<std::string> cells = tab_split(lines[r]);
    ASSERT_EQ(cells.size(), header.size()) << lines[r];
    ModelParameters p = start;
    for (std::size_t c = 3; c < cells.size(); ++c) {
      p.*fitted_key_named(header[c])->real_field = std::strtod(cells[c].c_str(), nullptr);
    }
    p.stdx = 0.1 * p.meanx;  // as every fit sets it
    ExactRecords exact{p, *model, workspace, curve, observed};
    const double again = exact_objective(exact);
    const double written = std::strtod(cells[2].c_str(), nullptr);
    if (!std::isfinite(again)) {  // a curve that cannot be scored is written as infinite
      EXPECT_EQ(written, HUGE_VAL) << lines[r];
      continue;
    }
    EXPECT_EQ(again, written) << lines[r];
    ++scored;
  }
  EXPECT_GT(scored, 30);
}

// The one-cohort example near its best fit but for meanx, which the data want above 5.99:
// meanx alone is fitted, under bounds that stop it there.
using Edits = std::vector<std::pair<std::string, std::string>>;
const Edits AT_A_BOUND_EDITS = {{"lamda_ad", "0.98"}, {"lamda_bio", "0.995"}, {"rho1", "0.909"},
                                {"rho2", "0.9997"},   {"biofilmed", "0.972"}, {"phi", "0.4"},
                                {"delta", "0.76"},    {"gamma", "0.2"},       {"cost", "9.4"},
                                {"meanx", "5"}};
const char* const AT_A_BOUND_BOUNDS =
    "lamda_ad 0.0001 0.9999\nlamda_bio 0.0001 0.9999\nrho1 0.0001 0.9999\nrho2 0.0001 0.9999\n"
    "biofilmed 0.0001 0.9999\ndelta 0.01 10\ngamma 0.01 10\ncost 0.01 10\nphi 0.01 20\n"
    "meanx 0.1 5.99\n";

// A parameter file with the edited keys' lines replaced.
std::string with_values(const std::string& text, const Edits& edits) {
  std::string edited;
  for (const std::string& line : testing::lines_of(text)) {
    std::string out = line;
    for (const auto& [key, value] : edits) {
      if (line.rfind(key + " ", 0) == 0) out = key + " " + value;
    }
    edited += out + "\n";
  }
  return edited;
}

// A fit that ends at a bound writes the bound itself (the round trip through the fit's scale
// gave 5.9900000000000011), and the file it writes fits again under the same bounds; the
// profile's interval ends at the bound too.
TEST(MultinomialFit, AnAnswerAtABoundIsWrittenAtTheBoundAndFitsAgain) {
  for (const char* optimizer : {"local", "global"}) {
    const std::string folder = cohort_folder();
    write_file(folder + "/start.ini",
               with_values(read_file(folder + "/cohort.ini"), AT_A_BOUND_EDITS));
    write_file(folder + "/bounds.txt", AT_A_BOUND_BOUNDS);
    const std::string options =
        std::string(
            "--seed 2026 --objective exact --likelihood multinomial --observations "
            "cohort_observed.txt --threads 2 --bounds bounds.txt --optimizer ") +
        optimizer + " --fix lamda_ad,lamda_bio,rho1,rho2,delta,gamma,phi,cost,biofilmed ";
    testing::BinaryRun run =
        run_binary(folder, options +
                               "--profile-points 5 --profile profile.tsv --fit-report report.tsv "
                               "--write-fitted fitted.ini start.ini");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string fitted = read_file(folder + "/fitted.ini");
    EXPECT_NE(fitted.find("\nmeanx 5.9900000000000002\nstdx 0.59900000000000009\n"),
              std::string::npos)
        << optimizer << ":\n"
        << fitted;
    const std::vector<std::string> lines = testing::lines_of(read_file(folder + "/report.tsv"));
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> header = tab_split(lines[0]);
    const std::vector<std::string> row = tab_split(lines[1]);
    ASSERT_EQ(header.size(), row.size());
    std::string high, identified;
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == "meanx_high") high = row[i];
      if (header[i] == "meanx_identified") identified = row[i];
    }
    EXPECT_EQ(high, "5.99") << optimizer;
    EXPECT_EQ(identified, "0") << optimizer;
    write_file(folder + "/again.ini", with_values(fitted, {{"fitmodel", "1"}}));
    testing::BinaryRun again = run_binary(folder, options + "again.ini");
    EXPECT_EQ(again.status, 0) << optimizer << ": " << again.err;
  }
}

}  // namespace
}  // namespace settle
