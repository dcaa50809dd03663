#include "fit/fit_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/parameters.h"
#include "fit/observation_counts.h"
#include "fit/search_space.h"
#include "model/horizon.h"
#include "numeric/random_deviates.h"
#include "sim/cohort.h"
#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::BinaryRun;
using testing::golden_path;
using testing::make_temp_folder;
using testing::read_file;
using testing::run_binary;
using testing::write_file;

struct Evaluation {
  std::vector<float> point;
  float value;
};

// A bowl, optionally with noise of its own like the simulated objective's, recording every
// evaluation; a tolerance of 0 never stops the simplex on it.
struct RecordingBowl {
  std::vector<Evaluation>* log;
  bool noisy = false;
  double operator()(const FloatVector& p) const {
    double bowl = (p[1] - 3) * (p[1] - 3) + 2 * (p[2] + 1) * (p[2] + 1) + 1;
    double noise = noisy ? 0.5 * (log->size() * 7919 % 1000) / 1000.0 : 0;
    float value = static_cast<float>(bowl + noise);
    log->push_back({{p[1], p[2]}, value});
    return value;
  }
};

TEST(MinimiseAround, WithoutConvergenceTheAnswerIsTheLowestVertex) {
  std::vector<Evaluation> log;
  FloatVector start = vector(1, 2), best = vector(1, 2);
  start[1] = 0, start[2] = 0;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  FitResult result = minimise_around(start, 2, 0.0f, RecordingBowl{&log, true}, best, out, err);
  EXPECT_EQ(result.flag, 1);
  EXPECT_EQ(result.evaluations, static_cast<int>(log.size()));
  EXPECT_GE(result.evaluations, 3 + 500);
  // The lowest value of the simplex never rises, so it is the lowest ever evaluated, and the
  // answer is a point evaluated with that value.
  float lowest = log[0].value;
  for (const Evaluation& e : log) lowest = std::min(lowest, e.value);
  EXPECT_EQ(result.best_value, lowest);
  bool evaluated = false;
  for (const Evaluation& e : log) {
    evaluated |= e.value == lowest && e.point[0] == best[1] && e.point[1] == best[2];
  }
  EXPECT_TRUE(evaluated);
  std::string errors = testing::contents_of(err);
  const std::string failure = "\n\nConvergence Failure @ \n";  // after the last iteration line
  EXPECT_EQ(errors.substr(errors.size() - failure.size()), failure);
  std::string vertex_lines = testing::contents_of(out);
  EXPECT_EQ(vertex_lines.substr(0, 9), "10.000000");  // vertex 1 is (0, -1)
  std::fclose(out);
  std::fclose(err);
  release_vector(start, 1, 2);
  release_vector(best, 1, 2);
}

TEST(MinimiseAround, ConvergedAnswerIsRowOne) {
  std::vector<Evaluation> log;
  FloatVector start = vector(1, 2), best = vector(1, 2);
  start[1] = 0, start[2] = 0;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  FitResult result = minimise_around(start, 2, 1e-4f, RecordingBowl{&log}, best, out, err);
  EXPECT_EQ(result.flag, 0);
  EXPECT_NEAR(best[1], 3, 0.05);
  EXPECT_NEAR(best[2], -1, 0.05);
  EXPECT_EQ(testing::contents_of(err).find("Convergence Failure"), std::string::npos);
  std::fclose(out);
  std::fclose(err);
  release_vector(start, 1, 2);
  release_vector(best, 1, 2);
}

// A fit folder with the case's parameter file and observations from tests/golden/fit.
std::string fit_folder(const std::string& name) {
  std::string golden = golden_path("fit/" + name + "/");
  std::string folder = make_temp_folder();
  write_file(folder + "/fit.ini", read_file(golden + "fit.ini"));
  std::string observed = read_file(golden + "observed.txt");
  if (observed != "<missing>") write_file(folder + "/observed.txt", observed);
  return folder;
}

TEST(FitRun, WholeConsoleOutputMatchesTheGoldenFiles) {
  for (const char* name : {"noisy_fit", "converges_at_once"}) {
    std::string folder = fit_folder(name);
    BinaryRun run = run_binary(folder, "--seed 2026 fit.ini");
    std::string golden = golden_path(std::string("fit/") + name + "/");
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out, read_file(golden + "stdout.txt")) << name;
    EXPECT_EQ(run.err, read_file(golden + "stderr.txt")) << name;
    for (const char* file : {"settle.txt", "larv_hab.txt", "d_matrix.txt"}) {
      EXPECT_EQ(read_file(folder + "/" + file), "<missing>") << name << file;
    }
  }
}

TEST(FitRun, RefusalsEndBeforeTheFit) {
  // A row for each observation, so that the refusal is all the run says.
  std::string thirty_rows;
  for (int r = 0; r < NOBS; ++r) thirty_rows += "0.1 0.1\n";
  const char* rows = thirty_rows.c_str();
  struct Case {
    const char* name;
    const char* line;  // the line of fit.ini to replace, or null
    const char* replacement;
    const char* observed;  // the observations, or null for no file
    const char* err;
  } cases[] = {
      {"no observations file", nullptr, nullptr, nullptr,
       "Cannot open observed.txt: there is no such file in the working folder, where it is looked "
       "for (not beside the parameter file).\n"},
      {"empty observations file", nullptr, nullptr, "", "observed.txt holds no observations.\n"},
      {"probability at 0", "lamda_bio 0.2", "lamda_bio 0", rows,
       "Cannot fit lamda_bio = 0: it must lie strictly between 0 and 1.\n"},
      {"probability at 1", "rho1 0.9", "rho1 1", rows,
       "Cannot fit rho1 = 1: it must lie strictly between 0 and 1.\n"},
      {"quantity at 0", "delta 1", "delta 0", rows,
       "Cannot fit delta = 0: it must be greater than 0.\n"},
  };
  for (const Case& c : cases) {
    std::string folder = make_temp_folder();
    std::string params = read_file(golden_path("fit/noisy_fit/fit.ini"));
    if (c.line != nullptr) {
      params.replace(params.find(c.line), std::string(c.line).size(), c.replacement);
    }
    write_file(folder + "/fit.ini", params);
    if (c.observed != nullptr) write_file(folder + "/observed.txt", c.observed);
    BinaryRun run = run_binary(folder, "--seed 1 fit.ini");
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "using fit.ini\n") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

TEST(Restarts, ALaterRoundWinsATie) {
  // On a flat objective every round converges at once on the last vertex of its simplex, one
  // above its start in each coordinate, with the same value as the round before: each tie must
  // move the answer on.
  const Objective flat = [](const FloatVector&) { return 4.0; };
  FloatVector start = vector(1, 2), best = vector(1, 2);
  start[1] = 0.5f, start[2] = -3;
  std::FILE* null = std::tmpfile();
  for (int restarts : {0, 1, 3}) {
    FitResult result =
        minimise_with_restarts(start, 2, FIT_TOLERANCE, flat, restarts, best, null, null);
    EXPECT_EQ(result.flag, 0) << restarts;
    EXPECT_EQ(result.best_value, 4.0f) << restarts;
    EXPECT_EQ(result.evaluations, 3 * (restarts + 1)) << restarts;
    EXPECT_EQ(best[1], 0.5f + (restarts + 1)) << restarts;
    EXPECT_EQ(best[2], -3.0f + (restarts + 1)) << restarts;
  }
  std::fclose(null);
  release_vector(start, 1, 2);
  release_vector(best, 1, 2);
}

}  // namespace
}  // namespace settle

namespace settle {
namespace {

// The run's records of a fit of the noisy golden case, read as the program reads them.
struct DriverRecords {
  std::string folder = testing::make_temp_folder();
  ModelParameters parameters;
  std::unique_ptr<ModelState> model = std::make_unique<ModelState>();
  std::unique_ptr<Cohort> cohort = std::make_unique<Cohort>();
  RandomGenerator generator;
  StatsTables tables;
  Observations observations;
  ExpectedWorkspace workspace;
  bool ready = false;

  DriverRecords() {
    const std::string golden = testing::golden_path("fit/noisy_fit/");
    testing::write_file(folder + "/fit.ini", testing::read_file(golden + "fit.ini"));
    testing::write_file(folder + "/observed.txt", testing::read_file(golden + "observed.txt"));
    seed_generator(generator, 2026);
    ready = !read_parameters((folder + "/fit.ini").c_str(), parameters).failure &&
            allocate_stats_tables(tables, stats_table_rows(horizon_of(parameters))) &&
            read_fit_observations({folder + "/observed.txt", false, 0}, observations, nullptr);
  }
  ~DriverRecords() { release_stats_tables(tables); }
  FitRecords fit() { return {parameters, *model, *cohort, generator, tables, observations}; }
  // seed 2026, every output in the folder
  FitOptions options(int restarts) const {
    return {2026,
            restarts,
            folder + "/r.tsv",
            folder + "/f.ini",
            folder + "/fit.ini",
            folder + "/observed.txt"};
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A search that cannot have its memory: off the starting thread, or everywhere.
SearchRunner short_of_memory(bool everywhere) {
  const std::thread::id starting = std::this_thread::get_id();
  return [everywhere, starting](const SearchProblem& problem, std::span<const SearchPhase> phases,
                                const std::vector<double>& start, unsigned long seed,
                                std::FILE* progress) {
    if (everywhere || std::this_thread::get_id() != starting) {
      SearchOutcome outcome;
      outcome.failed = true;
      outcome.stop = "OUT_OF_MEMORY";
      return outcome;
    }
    return run_search(problem, phases, start, seed, progress);
  };
}

// Starts that run short of memory on every worker are run on the starting thread, and the fit
// says so; when they run short there too, the fit ends with status 1 and leaves no file.
TEST(FitDriver, SearchesShortOfMemoryFallBackToTheStartingThreadOrFail) {
  for (const bool everywhere : {false, true}) {
    DriverRecords r;
    ASSERT_TRUE(r.ready);
    const FitOptions options = r.options(0);
    FitChoices choices;
    choices.requested = true;
    choices.objective = ObjectiveKind::EXACT;
    choices.optimizer = OptimizerKind::GLOBAL;
    choices.max_evaluations = 200;
    choices.starts = 2;
    choices.max_starts = 2;
    choices.threads = 4;
    parse_fixed_keys("lamda_ad,lamda_bio,rho1,rho2,gamma,phi,cost,biofilmed", choices.fixed);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    FitRecords fit = r.fit();
    const int status =
        run_fit(fit, r.workspace, options, choices, short_of_memory(everywhere), out, err);
    const std::string errors = testing::contents_of(err);
    std::fclose(out);
    if (everywhere) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(errors, "The fit ran out of memory.\n");
      EXPECT_EQ(r.files(), (std::vector<std::string>{"fit.ini", "observed.txt"}));
    } else {
      EXPECT_EQ(status, 0) << errors;
      EXPECT_NE(errors.find("global: 2 starts on 1 threads"), std::string::npos) << errors;
      EXPECT_EQ(r.files(), (std::vector<std::string>{"f.ini", "fit.ini", "observed.txt", "r.tsv"}));
    }
  }
}

// A host that asks for a stop at its third question, as R does when the user presses Ctrl-C.
class StopAtThirdPoll : public Cancellation {
 public:
  bool poll() override { return ++polls >= 3; }
  int polls = 0;
};

// The simplex road stops too when the host asks, on either objective, and leaves no file.
TEST(FitDriver, ASimplexFitStopsWhenTheHostAsks) {
  for (const ObjectiveKind objective : {ObjectiveKind::EXACT, ObjectiveKind::SIMULATED}) {
    DriverRecords r;
    ASSERT_TRUE(r.ready);
    const FitOptions options = r.options(2);
    FitChoices choices;
    choices.requested = true;
    choices.objective = objective;
    choices.optimizer = OptimizerKind::SIMPLEX;
    StopAtThirdPoll host;
    choices.cancellation = &host;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    FitRecords fit = r.fit();
    const int status = run_fit(fit, r.workspace, options, choices, run_search, out, err);
    const std::string errors = testing::contents_of(err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(errors.ends_with("\nThe fit was stopped before its end.\n")) << errors;
    EXPECT_EQ(host.polls, 3);
    EXPECT_EQ(r.files(), (std::vector<std::string>{"fit.ini", "observed.txt"}));
  }
}

}  // namespace
}  // namespace settle
