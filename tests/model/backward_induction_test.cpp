#include "model/backward_induction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/model_fixtures.h"
#include "support/random_parameter_files.h"
#include "support/test_support.h"

namespace settle {
namespace {

ModelParameters worked_example() {
  ModelParameters p;
  p.lamda_ad = 0.1, p.lamda_bio = 0.2, p.rho1 = 0.9, p.rho2 = 0.5, p.adults = 2, p.biofilmed = 1;
  p.sigma_ad = 1, p.sigma_bio = 1, p.delta = 1, p.gamma = 0.5, p.phi = 2, p.cost = 0.5;
  return p;
}

std::string codes_of_row(const ModelState& s, int t) {
  std::string codes;
  for (int x = 0; x <= XMAX; ++x) codes += static_cast<char>(s.decision_table[t][x]);
  return codes;
}

struct Solved {
  std::unique_ptr<ModelState> state = std::make_unique<ModelState>();
  std::vector<std::string> report;
  std::string progress;
};

Solved solve_with_report(const ModelParameters& p) {
  Solved solved;
  std::FILE* report = std::tmpfile();
  std::FILE* progress = std::tmpfile();
  terminal_fitness(*solved.state, p, report);
  solve_backward(*solved.state, p, report, progress);
  solved.report = testing::lines_of(testing::contents_of(report));
  solved.progress = testing::contents_of(progress);
  std::fclose(report);
  std::fclose(progress);
  return solved;
}

// Report line of (t, x): blocks run t = 60, 59, ..., 0, each a header and levels 1..20.
const std::string& report_line(const Solved& s, int t, int x) {
  return s.report[static_cast<std::size_t>((TMAX - t) * 21 + x)];
}

TEST(BackwardInduction, WorkedExampleHorizon) {
  Solved s = solve_with_report(worked_example());
  ASSERT_EQ(s.report.size(), 61u * 21u);
  EXPECT_EQ(s.report[0], "t  x  d1 d2 d3 fitness");
  EXPECT_EQ(codes_of_row(*s.state, 60), "DDDEEEEEEEEEEEEEEEEEE");
  char want[64];
  std::snprintf(want, sizeof want, "60 10  2  1  1 %lg", 0.45 * 0.085);
  EXPECT_EQ(report_line(s, 60, 10), want);
  // Level 2 is dead at the horizon yet its line shows the uncut value.
  std::snprintf(want, sizeof want, "60  2  2  1  1 %lg", 0.45 * 0.005);
  EXPECT_EQ(report_line(s, 60, 2), want);
  EXPECT_EQ(report_line(s, 60, 1), "60  1  2  1  1 0");
}

TEST(BackwardInduction, HorizonKillsEveryLevelUpToTheCostOfTheLastSearchAndSettling) {
  // A level equal to phi + gamma cannot pay for both and is dead too; the sums fall on a level
  // here, unlike in the worked example.
  struct Case {
    double phi, gamma;
    const char* want;
  } cases[] = {{2, 1, "DDDDEEEEEEEEEEEEEEEEE"},     {2.5, 0.5, "DDDDEEEEEEEEEEEEEEEEE"},
               {1.5, 0.5, "DDDEEEEEEEEEEEEEEEEEE"}, {0.75, 0.25, "DDEEEEEEEEEEEEEEEEEEE"},
               {0, 0, "DEEEEEEEEEEEEEEEEEEEE"},     {19, 1, "DDDDDDDDDDDDDDDDDDDDD"}};
  for (const Case& c : cases) {
    ModelParameters p = worked_example();
    p.phi = c.phi, p.gamma = c.gamma, p.delta = 3;  // every settling level earns a reward
    ModelState state;
    terminal_fitness(state, p, nullptr);
    std::string label = "phi " + std::to_string(c.phi) + " gamma " + std::to_string(c.gamma);
    EXPECT_EQ(codes_of_row(state, TMAX), c.want) << label;
    for (int x = 1; x <= XMAX; ++x) {
      EXPECT_EQ(state.fitness_next[x] > 0, c.want[x] == 'E') << label << " level " << x;
    }
  }
}

TEST(BackwardInduction, WorkedExampleEarlierSteps) {
  Solved s = solve_with_report(worked_example());
  EXPECT_EQ(codes_of_row(*s.state, 59).substr(0, 2), "DD");
  EXPECT_EQ(report_line(s, 59, 1), "59  1  0  0  0 0");
  EXPECT_EQ(s.state->decision_table[59][10], 'E');
  EXPECT_EQ(report_line(s, 59, 10).substr(0, 15), "59 10  2  1  1 ");
  EXPECT_EQ(codes_of_row(*s.state, 58), "DFFFEEEEEEEEEEEEEEEEE");
  EXPECT_EQ(codes_of_row(*s.state, 57), "DFFFFEEEEEEEEEEEEEEEE");
}

TEST(BackwardInduction, ReportsFourSignificantDigitsBelowTheHorizon) {
  ModelParameters p = worked_example();
  ModelState state;
  terminal_fitness(state, p, nullptr);
  state.x = 10;
  decide_state(state, p);
  char want[64];
  std::snprintf(want, sizeof want, "59 10  2  1  1 %.4lg", state.fitness_now[10]);
  Solved s = solve_with_report(p);
  EXPECT_EQ(report_line(s, 59, 10), want);
}

TEST(BackwardInduction, ProgressLineBeforeEachStep) {
  Solved s = solve_with_report(worked_example());
  std::string want;
  char line[32];
  for (int t = 59; t >= 0; --t) {
    std::snprintf(line, sizeof line, "Time: %5d\r", t);
    want += line;
  }
  EXPECT_EQ(s.progress, want);
}

bool same_bits(const FitnessVector& a, const FitnessVector& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// The fits solve without a report along a road of their own; it must leave every field of the
// state as the reported pass does, to the bit, whichever decisions the levels come to.
TEST(BackwardInduction, SilentPassLeavesTheSameState) {
  struct Case {
    const char* name;
    void (*change)(ModelParameters&);
    double flat_future = 0;  // above 0: the horizon fitness of every level, set by hand
  } cases[] = {
      {"worked example", [](ModelParameters&) {}},
      {"adult substrate alone, rejecting both",
       [](ModelParameters& p) { p = testing::worked_example(); }},
      {"the example fit's start",
       [](ModelParameters& p) {
         p = testing::worked_example();
         p.lamda_ad = 0.2, p.lamda_bio = 0.35, p.rho1 = 0.9, p.delta = 1.3;
       }},
      {"biofilmed substrate alone",
       [](ModelParameters& p) { p.adults = 1, p.biofilmed = 2, p.rho1 = 0.95, p.rho2 = 0.9; }},
      {"searching ties staying",
       [](ModelParameters& p) { p.lamda_ad = p.lamda_bio = 0, p.rho2 = 1; }, 0.3},
      {"rewards tying going on at level 10",
       [](ModelParameters& p) {
         p.gamma = p.phi = p.delta = p.cost = 0;
         p.adults = p.biofilmed = p.sigma_ad = p.sigma_bio = 1;
         p.lamda_ad = p.lamda_bio = 0.5, p.rho2 = 1;
       },
       0.5},
      {"energies above the axis", [](ModelParameters& p) { p.delta = 50; }},
      {"energies below the axis", [](ModelParameters& p) { p.gamma = p.cost = 50; }},
      {"energy gain not a number",
       [](ModelParameters& p) { p.delta = std::numeric_limits<double>::quiet_NaN(); }},
      {"survival not a number",
       [](ModelParameters& p) { p.rho1 = std::numeric_limits<double>::quiet_NaN(); }},
  };
  std::set<int> codes_seen;
  for (const Case& c : cases) {
    ModelParameters p = worked_example();
    c.change(p);
    // Both passes start from the leftovers of another solve: nothing may carry over.
    auto start = [&](ModelState& state) {
      ModelParameters other = worked_example();
      other.rho1 = 0.3, other.cost = 2;
      terminal_fitness(state, other, nullptr);
      solve_backward(state, other, nullptr, nullptr);
      terminal_fitness(state, p, nullptr);
      if (c.flat_future > 0) std::fill_n(state.fitness_next.begin(), XMAX + 1, c.flat_future);
    };
    auto want = std::make_unique<ModelState>();
    start(*want);
    std::FILE* report = std::tmpfile();
    solve_backward(*want, p, report, nullptr);
    std::fclose(report);
    auto silent = std::make_unique<ModelState>();
    start(*silent);
    solve_backward(*silent, p, nullptr, stdout);
    EXPECT_EQ(silent->decision_table, want->decision_table) << c.name;
    EXPECT_TRUE(same_bits(silent->fitness_now, want->fitness_now)) << c.name;
    EXPECT_TRUE(same_bits(silent->fitness_next, want->fitness_next)) << c.name;
    EXPECT_EQ(silent->t, want->t) << c.name;
    EXPECT_EQ(silent->x, want->x) << c.name;
    EXPECT_EQ(silent->d1, want->d1) << c.name;
    EXPECT_EQ(silent->d2, want->d2) << c.name;
    EXPECT_EQ(silent->d3, want->d3) << c.name;
    for (int x = XMAX + 1; x < XCOLS; ++x) EXPECT_EQ(silent->decision_table[0][x], 0) << c.name;
    for (const DecisionRow& row : want->decision_table) codes_seen.insert(row.begin(), row.end());
  }
  // The cases reach every decision, so each of the silent road's choices is compared.
  for (int code :
       {CODE_DEAD, CODE_STAY, CODE_EITHER, CODE_ADULT_ONLY, CODE_BIOFILM_ONLY, CODE_REJECT_BOTH}) {
    EXPECT_EQ(codes_seen.count(code), 1u) << static_cast<char>(code);
  }
}

TEST(BackwardInduction, NoSurvivalKillsEveryStepButTheHorizon) {
  ModelParameters p = worked_example();
  p.rho1 = 0;
  Solved s = solve_with_report(p);
  for (int t = 0; t < TMAX; ++t) EXPECT_EQ(codes_of_row(*s.state, t), std::string(21, 'D')) << t;
  EXPECT_EQ(codes_of_row(*s.state, 60), "DDDEEEEEEEEEEEEEEEEEE");
  for (int x = 0; x <= XMAX; ++x) EXPECT_EQ(s.state->fitness_now[x], 0);
}

// One cell with a hand-set future: every reward is energy / 20 on either substrate.
struct CellCase {
  const char* name;
  double lamda_ad, lamda_bio, rho2, future_at_10;
  int d1, d2, d3;
};

TEST(DecideState, TiesAndChoices) {
  const CellCase cases[] = {
      {"reward equal to going on rejects", 0.5, 0.5, 1, 0.5, 2, 2, 2},
      {"reward above going on settles", 0.5, 0.5, 1, 0.4, 2, 1, 1},
      {"equal searching and staying searches", 0, 0, 1, 0.3, 2, 1, 1},
      {"staying beats a costly search", 0, 0, 0.5, 0.3, 1, 0, 0},
      {"nothing positive is dead", 0, 0, 1, 0, 0, 0, 0},
  };
  for (const CellCase& c : cases) {
    ModelParameters p;
    p.lamda_ad = c.lamda_ad, p.lamda_bio = c.lamda_bio, p.rho1 = 1, p.rho2 = c.rho2;
    p.adults = 1, p.biofilmed = 1, p.sigma_ad = 1, p.sigma_bio = 1;
    ModelState state;
    state.fitness_next[10] = c.future_at_10;
    state.x = 10;
    decide_state(state, p);
    EXPECT_EQ(state.d1, c.d1) << c.name;
    EXPECT_EQ(state.d2, c.d2) << c.name;
    EXPECT_EQ(state.d3, c.d3) << c.name;
    EXPECT_EQ(state.fitness_now[10] > 0, c.d1 != 0) << c.name;
  }
}

TEST(DecideState, EnergiesBeyondTheAxisAreReadAtItsEnds) {
  ModelParameters p;
  p.rho1 = 1, p.rho2 = 1, p.delta = 50, p.adults = 1, p.biofilmed = 1;
  ModelState state;
  state.fitness_next[20] = 0.7;
  state.x = 5;
  decide_state(state, p);
  EXPECT_EQ(state.fitness_now[5], 0.7);
  p.delta = 0, p.gamma = 50, p.cost = 50;
  decide_state(state, p);
  EXPECT_EQ(state.d1, 0);
  EXPECT_EQ(state.fitness_now[5], 0);
}

// The state a silent solve on `path` leaves, started from the leftovers of another solve.
std::unique_ptr<ModelState> solved_on(SolvePath path, const ModelParameters& p) {
  auto state = std::make_unique<ModelState>();
  ModelParameters other = worked_example();
  other.rho1 = 0.3, other.cost = 2;
  terminal_fitness(*state, other, nullptr);
  solve_silent_on(SolvePath::PLAIN, *state, other);
  terminal_fitness(*state, p, nullptr);
  solve_silent_on(path, *state, p);
  return state;
}

// Whether two states agree to the bit: the whole table (cells above 20 included) and both
// fitness vectors.
std::string difference(const ModelState& got, const ModelState& want) {
  for (int t = 0; t <= TMAX; ++t) {
    for (int x = 0; x < XCOLS; ++x) {
      if (got.decision_table[t][x] != want.decision_table[t][x]) {
        return "code at t " + std::to_string(t) + ", x " + std::to_string(x);
      }
    }
  }
  if (!same_bits(got.fitness_now, want.fitness_now)) return "fitness_now";
  if (!same_bits(got.fitness_next, want.fitness_next)) return "fitness_next";
  if (got.t != want.t || got.x != want.x || got.d1 != want.d1 || got.d2 != want.d2 ||
      got.d3 != want.d3) {
    return "t, x, d1, d2 or d3";
  }
  return "";
}

// Each vector path this processor runs against the plain path, bit for bit, over random parameter
// files (whose printed digits would hide a difference) and parameters at the edges of the
// arithmetic: infinite and undefined values, no survival, ties.
TEST(SolvePaths, EveryPathThisMachineRunsGivesThePlainPathsBits) {
  std::vector<ModelParameters> cases;
  testing::RandomParameterFiles source(22);
  for (int f = 0; f < 3000; ++f) cases.push_back(testing::parameters_from(source.next_file()));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<void (*)(ModelParameters&, double)> edges = {
      [](ModelParameters& p, double v) { p.delta = v; },
      [](ModelParameters& p, double v) { p.rho1 = v; },
      [](ModelParameters& p, double v) { p.lamda_ad = v; },
      [](ModelParameters& p, double v) { p.sigma_bio = v; },
      [](ModelParameters& p, double v) { p.gamma = p.cost = v; },
      [](ModelParameters& p, double v) { p.adults = p.biofilmed = v; },
  };
  for (const auto& edge : edges) {
    for (double v : {inf, -inf, nan, 0.0, -0.0, 1e300, -1e-300}) {
      ModelParameters p = worked_example();
      edge(p, v);
      cases.push_back(p);
    }
  }
  // Levels' cells rise by one from level to level, but at energies near 2^50 a rounding makes the
  // cells of two neighbouring levels 2 apart: the eight levels 8..15 then read cells 7 to 16.
  ModelParameters spread = worked_example();
  spread.gamma = -1125899906842609.9, spread.delta = -1125899906842610.0;
  cases.push_back(spread);
  int paths_run = 0;
  for (SolvePath path : {SolvePath::AVX2, SolvePath::AVX512}) {
    if (!can_run(path)) continue;
    ++paths_run;
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const std::string why =
          difference(*solved_on(path, cases[c]), *solved_on(SolvePath::PLAIN, cases[c]));
      EXPECT_EQ(why, "") << "path " << static_cast<int>(path) << ", case " << c;
      if (!why.empty()) break;
    }
  }
  if (paths_run == 0) GTEST_SKIP() << "this processor runs no vector path";
}

// The processor's own list of instruction sets, from /proc/cpuinfo; empty elsewhere.
std::set<std::string> cpu_flags() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(info, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string word; words >> word;) flags.insert(word);
    break;
  }
  return flags;
}

TEST(SolvePaths, TheWidestPathTheProcessorRunsIsChosen) {
  struct Case {
    bool avx512, avx2;
    SolvePath want;
  } cases[] = {{true, true, SolvePath::AVX512},
               {false, true, SolvePath::AVX2},
               {false, false, SolvePath::PLAIN}};
  for (const Case& c : cases) EXPECT_EQ(solve_path_for(c.avx512, c.avx2), c.want);
  EXPECT_TRUE(can_run(SolvePath::PLAIN));
  EXPECT_EQ(machine_solve_path(),
            solve_path_for(can_run(SolvePath::AVX512), can_run(SolvePath::AVX2)));
  const std::set<std::string> flags = cpu_flags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  // under valgrind the processor seen has only what valgrind emulates
  EXPECT_EQ(can_run(SolvePath::AVX2), flags.count("avx2") == 1);
  EXPECT_EQ(can_run(SolvePath::AVX512),
            flags.count("avx512f") == 1 && flags.count("avx512vl") == 1);
}

}  // namespace
}  // namespace settle
