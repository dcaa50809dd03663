#include "sim/expected_settlement.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/backward_induction.h"
#include "run/run.h"
#include "sim/cohort.h"
#include "support/curve_fixtures.h"
#include "support/model_fixtures.h"
#include "support/plain_curve.h"
#include "support/random_parameter_files.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::BELOW_HALF;
using testing::BELOW_QUARTER;
using testing::curve_of_codes;
using testing::hand_parameters;
using testing::repeated;
using testing::solved_table;
using testing::steps;
using testing::table_of;
using testing::worked_example;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(EncounterBands, AreTheSharesOfWordsWhoseDeviateFallsInEachBand) {
  struct Case {
    const char* name;
    double adult_prop, biofilm_prop;
    double adult, biofilm;
  } cases[] = {
      {"quarter and quarter", 0.25, 0.25, BELOW_QUARTER, BELOW_HALF - BELOW_QUARTER},
      {"the sum above 1 takes every word", 0.25, 0.9, BELOW_QUARTER, 1 - BELOW_QUARTER},
      {"adult_prop 1 leaves no word for biofilm", 1.0, 0.5, 1, 0},
      {"negative biofilm band is empty", 0.25, -0.1, BELOW_QUARTER, 0},
      {"negative adult band is empty", -0.25, 0.5, 0, BELOW_QUARTER},
      {"below the smallest deviate", 1e-10, 0, 0, 0},
      {"not a number meets nothing", NaN, 0.5, 0, 0},
      {"infinite sum", 0.25, INF, BELOW_QUARTER, 1 - BELOW_QUARTER},
      {"infinity minus infinity", -INF, INF, 0, 0},
  };
  for (const Case& c : cases) {
    ModelParameters p;
    p.adult_prop = c.adult_prop, p.biofilm_prop = c.biofilm_prop;
    EncounterBands bands = encounter_bands(p);
    EXPECT_EQ(bands.adult, c.adult) << c.name;
    EXPECT_EQ(bands.biofilm, c.biofilm) << c.name;
  }
}

TEST(NormalMass, MatchesTheDistributionFunctionOnBothTails) {
  const double sqrt2 = std::sqrt(2.0);
  EXPECT_NEAR(normal_mass(-1, 1, 0, 1), std::erf(1 / sqrt2), 1e-16);
  EXPECT_NEAR(normal_mass(2, 4, 0, 1), 0.5 * (std::erfc(2 / sqrt2) - std::erfc(4 / sqrt2)), 1e-17);
  // far in a tail the mass keeps its relative precision
  const double tail = normal_mass(30, 31, 0, 1);
  EXPECT_GT(tail, 0);
  EXPECT_NEAR(normal_mass(-31, -30, 0, 1) / tail, 1, 1e-12);
  EXPECT_NEAR(normal_mass(12, 18, 10, 4), normal_mass(0.5, 2, 0, 1), 1e-15);
  EXPECT_NEAR(normal_mass(-2, -0.5, 0, 1), normal_mass(0.5, 2, 0, 1), 1e-15);
}

// Where both tails underflow to 0 the side of each still says which mass lies between them.
TEST(NormalMass, TailsThatUnderflowKeepTheirSide) {
  struct Case {
    const char* name;
    double a, b, mean, sd;
    double want;
  } cases[] = {
      {"the whole mass between two far tails", 0, 20, 8, 0.2, 1},
      {"a far lower tail to the mean", 0, 8, 8, 0.2, 0.5},
      {"both far below the mean", 0, 1, 40, 0.8, 0},
      {"both far above the mean", 30, 31, 8, 0.2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normal_mass(c.a, c.b, c.mean, c.sd), c.want) << c.name;
  }
  const NormalTail far_below = normal_tail(0, 40, 0.8);
  EXPECT_EQ(far_below.mass, 0);
  EXPECT_TRUE(far_below.below_mean);
}

void expect_rows_near(const ExpectedCurve& curve, const std::vector<ExpectedRow>& want,
                      const char* name) {
  for (std::size_t t = 0; t < want.size(); ++t) {
    EXPECT_NEAR(curve.rows[t].settled, want[t].settled, 1e-9) << name << " step " << t;
    EXPECT_NEAR(curve.rows[t].ona, want[t].ona, 1e-9) << name << " step " << t;
    EXPECT_NEAR(curve.rows[t].onb, want[t].onb, 1e-9) << name << " step " << t;
  }
}

//                                  0         1         2
//                                  012345678901234567890123456789
const std::string HAND_COLUMNS = "ABBBBRRRRFAAAAAEEEEEE000000E00";

TEST(ExpectedCurve, OneTrajectoryIsTheProductOfItsStepsByHand) {
  struct Case {
    const char* name;
    double meanx, delta, gamma, cost;
    std::string codes;  // the code the whole cohort reads at steps 0, 1, ...
    double stdx = 0;
  } cases[] = {
      // 9.5 F -> 10 (an integer reads the column above) A -> 12.5 A -> 15 E -> 17.5 E -> 20 E ->
      // 22.5, 25 unwritten -> 27.5 reads its cell E -> 30 and beyond: no cell, never settles
      {"climbs across columns and past 20", 9.5, 1, -1.5, 0.5, steps("FAAEEE00E", '0')},
      // 3.5 B -> 2 B -> 0.5 A -> -1 reads column 0 A -> -2.5 A ...
      {"sinks below 0 into column 0", 3.5, 0, 1.5, 7, steps("BB", 'A')},
      // clamped to 20: E -> 22.5, 25 unwritten -> 27.5 E -> 30 ...
      {"starts above 20 at 20", 26, 1, -1.5, 0.5, steps("E00E", '0')},
      // clamped to 0 and staying there: column 0 reads A at every step
      {"starts below 0 at 0", -4, 1, 1, 1, steps("", 'A')},
      // F adds delta - cost = 1 from column 9: 9.5 F -> 10.5 A -> 10 A -> 9.5 F ...
      {"staying in the plankton has its own increment", 9.5, 0.5, 1, -0.5, repeated("FAA", 20)},
      // the cohort clamps a value that is not a number to 0
      {"stdx not a number starts at 0", 9.5, 1, 1, 1, steps("", 'A'), NaN},
      {"meanx not a number starts at 0", NaN, 1, 1, 1, steps("", 'A'), 2},
      {"meanx infinite starts at 20", INF, 0, 0, 0, steps("", 'E'), 2},
      {"meanx minus infinity starts at 0", -INF, 0, 0, 0, steps("", 'A'), 2},
      // 12.5 A -> infinity: beyond every cell
      {"an infinite step leaves the table", 12.5, INF, 0, 0, steps("A", '0')},
      // 3.5 B -> not a number, which reads column 0
      {"an undefined step reads column 0", 3.5, INF, INF, 0, steps("B", 'A')},
  };
  const DecisionTable table = table_of(HAND_COLUMNS);
  ExpectedWorkspace ws;
  for (const Case& c : cases) {
    ASSERT_EQ(c.codes.size(), std::size_t{TMAX}) << c.name;
    ExpectedCurve curve;
    ModelParameters p = hand_parameters(c.meanx, c.delta, c.gamma, c.cost);
    p.stdx = c.stdx;
    expected_curve(table, p, ws, curve);
    expect_rows_near(curve, curve_of_codes(c.codes), c.name);
    EXPECT_EQ(curve.most_intervals, 1u) << c.name;
  }
}

TEST(ExpectedCurve, PointMassesAtBothEndsReadColumns0And20) {
  // Energies stay where they start. Column 0 holds the point mass at 0 and the density below 1;
  // column 20 holds only the point mass at 20, the density below 20 reading column 19.
  const DecisionTable table = table_of("BRRRRRRRRRRRRRRRRRRRA");
  ModelParameters p = hand_parameters(10, 1, 1, 1);
  p.stdx = 5;
  ExpectedWorkspace ws;
  ExpectedCurve curve;
  expected_curve(table, p, ws, curve);
  const double at_20 = 0.5 * std::erfc(2 / std::sqrt(2.0));      // P(X >= 20), X ~ N(10, 5)
  const double below_1 = 0.5 * std::erfc(1.8 / std::sqrt(2.0));  // P(X < 1)
  for (int t : {0, 1, 7, TMAX - 1}) {
    const double adult = 1 - std::pow(1 - BELOW_QUARTER, t + 1);
    const double biofilm = 1 - std::pow(1 - (BELOW_HALF - BELOW_QUARTER), t + 1);
    EXPECT_NEAR(curve.rows[t].ona, NLARVAE * at_20 * adult, 1e-9) << t;
    EXPECT_NEAR(curve.rows[t].onb, NLARVAE * below_1 * biofilm, 1e-9) << t;
  }
}

TEST(ExpectedCurve, DensitySplitsWhereTheCodeChanges) {
  // Half the cohort starts below 10, where A holds; the other half at 10 or above, where B does.
  std::string columns = "AAAAAAAAAABBBBBBBBBBB";
  ModelParameters p = hand_parameters(10, 0.5, 0.5, 0.5);
  p.stdx = 2;
  ExpectedWorkspace ws;
  ExpectedCurve curve;
  expected_curve(table_of(columns), p, ws, curve);
  std::vector<ExpectedRow> adult = curve_of_codes(steps("", 'A'), 0.5);
  std::vector<ExpectedRow> biofilm = curve_of_codes(steps("", 'B'), 0.5);
  for (int t = 0; t < TMAX; ++t) {
    EXPECT_NEAR(curve.rows[t].ona, adult[t].ona, 1e-9) << t;
    EXPECT_NEAR(curve.rows[t].onb, biofilm[t].onb, 1e-9) << t;
  }
}

TEST(ExpectedCurve, SpreadOfTheInitialEnergiesFollowsTheCohortsArithmetic) {
  const DecisionTable table = table_of(HAND_COLUMNS);
  ExpectedWorkspace ws;
  ExpectedCurve positive;
  ExpectedCurve negative;
  ModelParameters p = hand_parameters(9.5, 1, -1.5, 0.5);
  p.stdx = 2;
  expected_curve(table, p, ws, positive);
  p.stdx = -2;  // g * stdx with g symmetric: the same spread
  expected_curve(table, p, ws, negative);
  for (int t = 0; t < TMAX; ++t) EXPECT_EQ(positive.rows[t].settled, negative.rows[t].settled);
  // An infinite spread sends half the cohort to each end.
  p = hand_parameters(5, 1, 1, 1);
  p.stdx = INF;
  ExpectedCurve halves;
  expected_curve(table, p, ws, halves);
  std::vector<ExpectedRow> at_0 = curve_of_codes(steps("", 'A'), 0.5);
  std::vector<ExpectedRow> at_20 = curve_of_codes(steps("", 'E'), 0.5);
  for (int t = 0; t < TMAX; ++t) {
    EXPECT_NEAR(halves.rows[t].ona, at_0[t].ona + at_20[t].ona, 1e-9) << t;
    EXPECT_NEAR(halves.rows[t].onb, at_0[t].onb + at_20[t].onb, 1e-9) << t;
  }
}

// Replicate means against the exact curve, in standard errors of the mean: with thousands of
// replicates each mean is close to normal around the expectation, so a correct curve stays within
// 5 standard errors in every row, while a band probability or a column off by one in a part of
// the cohort moves the mean by many.
TEST(ExpectedCurve, AgreesWithTheMeanOfManySimulatedReplicates) {
  struct Case {
    const char* name;
    ModelParameters parameters;
    DecisionTable table;
  };
  // The hand table with a spread that reaches both clamps, energies that climb past 20 from
  // column 9 and sink below 0 from everywhere else.
  ModelParameters walk = hand_parameters(10, 0.3, 1, -1);
  walk.stdx = 6, walk.adult_prop = 0.04, walk.biofilm_prop = 0.03;
  const Case cases[] = {{"solved worked example", worked_example(), solved_table(worked_example())},
                        {"hand table walking both ways", walk, table_of(HAND_COLUMNS)}};
  constexpr int REPLICATES = 5000;
  for (const Case& c : cases) {
    auto cohort = std::make_unique<Cohort>();
    RandomGenerator generator;
    seed_generator(generator, 2026);
    StatsTables tables;
    ASSERT_TRUE(allocate_stats_tables(tables, TMAX + 1));
    clear_stats_rows(tables, TMAX - 1);
    for (int rep = 0; rep < REPLICATES; ++rep) {
      init_cohort(*cohort, c.parameters, generator);
      run_cohort(*cohort, c.parameters, c.table, generator, tables);
    }
    ExpectedWorkspace ws;
    ExpectedCurve curve;
    expected_curve(c.table, c.parameters, ws, curve);
    int beyond_4 = 0;
    for (int t = 0; t < TMAX; ++t) {
      ASSERT_EQ(tables.settled[t].n, REPLICATES) << c.name << ": a replicate ended early";
      const SettleStats* simulated[] = {&tables.settled[t], &tables.ona[t], &tables.onb[t]};
      const double exact[] = {curve.rows[t].settled, curve.rows[t].ona, curve.rows[t].onb};
      for (int k = 0; k < 3; ++k) {
        const SettleStats& s = *simulated[k];
        const double mean = s.sum / s.n;
        const double se = std::sqrt((s.sum_sq - s.sum * s.sum / s.n) / (s.n - 1) / s.n);
        const double z = se > 0 ? (mean - exact[k]) / se : (mean == exact[k] ? 0 : INF);
        EXPECT_LE(std::fabs(z), 5) << c.name << " step " << t << " column " << k;
        if (std::fabs(z) >= 4) ++beyond_4;
      }
    }
    EXPECT_LE(beyond_4, 3) << c.name;
    release_stats_tables(tables);
  }
}

class KeptRows final : public ExpectedRowSink {
 public:
  bool take(std::int64_t, const ExpectedRow& row) override {
    rows.push_back(row);
    return true;
  }
  std::vector<ExpectedRow> rows;
};

// Rows 0..rows-1 of the curve, immortal mode past TMAX included.
std::vector<ExpectedRow> curve_rows(const DecisionTable& table, const ModelParameters& p,
                                    int rows) {
  ExpectedWorkspace ws;
  KeptRows kept;
  expected_steps(table, p, rows - 1, CurveEnd::AT_LAST_ROW, ws, kept);
  return kept.rows;
}

// Over `replicates` cohorts, the numbers settled by the end of each step, summed over the
// replicates: in total, on adult and on biofilmed substrate. Read from the larvae's own records,
// so that a replicate whose cohort has all settled still counts in every later row.
std::vector<std::array<double, 3>> simulated_sums(const ModelParameters& p,
                                                  const DecisionTable& table, int rows,
                                                  int replicates, std::int64_t seed) {
  auto cohort = std::make_unique<Cohort>();
  RandomGenerator generator;
  seed_generator(generator, seed);
  StatsTables tables;
  EXPECT_TRUE(allocate_stats_tables(tables, rows + 1));
  std::vector<std::array<double, 3>> sums(rows);
  for (int rep = 0; rep < replicates; ++rep) {
    clear_stats_rows(tables, rows - 1);  // an immortal replicate stops after row rows - 1
    init_cohort(*cohort, p, generator);
    run_cohort(*cohort, p, table, generator, tables);
    for (int i = 1; i <= NLARVAE; ++i) {
      const Larva& larva = (*cohort)[i];
      if (larva.settle_site < 0) continue;
      std::array<double, 3>& at = sums[larva.settle_time];
      at[0] += 1;
      at[larva.settle_site == 1 ? 1 : 2] += 1;
    }
  }
  release_stats_tables(tables);
  for (int t = 1; t < rows; ++t) {
    for (int k = 0; k < 3; ++k) sums[t][k] += sums[t - 1][k];
  }
  return sums;
}

// The most rows compared in immortal mode, which may run for ever.
constexpr int MOST_IMMORTAL_ROWS = 120;

// The deviation that a sum of n independent indicators of probability p exceeds with a
// probability of at most alpha, from Bernstein's inequality
// P(|S - n p| >= d) <= 2 exp(-d^2 / (2 (v + d / 3))) with v = n p (1 - p):
// d = L / 3 + sqrt(L^2 / 9 + 2 L v), L = ln(2 / alpha). For large v it is about
// sqrt(2 L) standard deviations; at p = 0 or 1 it is 2 L / 3 larvae in all.
double bernstein_deviation(double n, double p, double alpha) {
  const double v = p > 0 && p < 1 ? n * p * (1 - p) : 0;
  const double L = std::log(2 / alpha);
  return L / 3 + std::sqrt(L * L / 9 + 2 * L * v);
}

int files_to_check() {
  const char* asked = std::getenv("SETTLE_EXPECTED_FILES");
  return asked != nullptr ? std::atoi(asked) : 100;
}

// The curve against the mean of simulated cohorts, row by row, on random parameter files: solved
// tables and random ones, narrow and wide spreads, probabilities near 0 and 1, energies that leave
// the table, immortal mode. The tolerance comes from the curve's own probabilities, not from the
// replicates: at each row a replicate's count is a sum of 1000 independent larvae, each counted
// with the curve's probability p, so the replicates' total is a sum of n = 1000 R indicators. With
// K comparisons in the whole run (files x rows x 3, rows at most MOST_IMMORTAL_ROWS) each allowed
// a chance alpha = 0.01 / K of a false failure, the expected number of false failures in the run
// is at most K alpha = 0.01. For the 100 files of make test K <= 36 000, alpha >= 2.8e-7 and
// L = ln(2 / alpha) <= 15.8: about 5.6 standard deviations, or 10.5 larvae in all where p is 0;
// for 2000 files, 6.1 standard deviations or 12.5 larvae.
// The absolute slack of 1e-3 larvae a cohort covers what the curve idealises (an exact normal
// deviate, words uniform over the generator's period), orders of magnitude smaller.
// SETTLE_EXPECTED_FILES sets the number of files (make check-expected runs 2000).
TEST(ExpectedCurve, AgreesWithSimulatedCohortsOnRandomParameterFiles) {
  constexpr int REPLICATES = 200;
  constexpr double SLACK = 1e-3;
  const int files = files_to_check();
  const double alpha = 0.01 / (3.0 * MOST_IMMORTAL_ROWS * files);
  const double n = double{NLARVAE} * REPLICATES;
  testing::RandomParameterFiles source(2026);
  for (int f = 0; f < files; ++f) {
    const std::string text = source.next_file();
    const DecisionTable random_table = source.next_table();
    const ModelParameters p = testing::parameters_from(text);
    const DecisionTable table = f % 2 == 0 ? testing::solved_table(p) : random_table;
    const int rows = p.immortal == 0 ? TMAX : std::min(horizon_of(p) + 1, MOST_IMMORTAL_ROWS);
    const std::vector<ExpectedRow> curve = curve_rows(table, p, rows);
    const auto sums = simulated_sums(p, table, rows, REPLICATES, 1000 + f);
    for (int t = 0; t < rows; ++t) {
      const double exact[] = {curve[t].settled, curve[t].ona, curve[t].onb};
      bool agrees = true;
      for (int k = 0; k < 3 && agrees; ++k) {
        const double probability = exact[k] / NLARVAE;
        const double allowed = bernstein_deviation(n, probability, alpha) + REPLICATES * SLACK;
        agrees = std::fabs(sums[t][k] - exact[k] * REPLICATES) <= allowed;
        if (!agrees) {
          ADD_FAILURE() << "file " << f << (f % 2 == 0 ? " (solved table)" : " (random table)")
                        << ", step " << t << ", column " << k << ": simulated mean "
                        << sums[t][k] / REPLICATES << ", exact " << exact[k] << ", allowed "
                        << allowed / REPLICATES << "\n"
                        << text;
        }
      }
      if (!agrees) break;
    }
  }
}

// The rules of a row are kept while the rows repeat; a row that changes must be read afresh, and in
// immortal mode row 0 serves throughout.
TEST(ExpectedCurve, RulesFollowTheRowsWhenTheyChange) {
  DecisionTable table{};
  DecisionRow all_a{};
  DecisionRow all_b{};
  all_a.fill(CODE_ADULT_ONLY);
  all_b.fill(CODE_BIOFILM_ONLY);
  for (int t = 0; t <= TMAX; ++t) table[t] = t < 30 ? all_a : all_b;
  struct Case {
    const char* name;
    int immortal;
    std::string codes;
  } cases[] = {{"A to step 29, B from step 30", 0, repeated("A", 30) + repeated("B", 30)},
               {"immortal mode reads row 0 throughout", 1000, repeated("A", TMAX)}};
  for (const Case& c : cases) {
    ModelParameters p = hand_parameters(9.5, 0.5, 0.5, 0.5);
    p.immortal = c.immortal;
    const std::vector<ExpectedRow> got = curve_rows(table, p, TMAX);
    const std::vector<ExpectedRow> want = curve_of_codes(c.codes);
    for (int t = 0; t < TMAX; ++t) {
      EXPECT_NEAR(got[t].ona, want[t].ona, 1e-9) << c.name << " step " << t;
      EXPECT_NEAR(got[t].onb, want[t].onb, 1e-9) << c.name << " step " << t;
    }
  }
}

void expect_same_curve(const ExpectedCurve& got, const ExpectedCurve& want, const char* name) {
  for (int t = 0; t < TMAX; ++t) {
    EXPECT_EQ(got.rows[t].settled, want.rows[t].settled) << name << " step " << t;
    EXPECT_EQ(got.rows[t].ona, want.rows[t].ona) << name << " step " << t;
    EXPECT_EQ(got.rows[t].onb, want.rows[t].onb) << name << " step " << t;
  }
  EXPECT_EQ(got.most_intervals, want.most_intervals) << name;
}

// A workspace keeps its buffers, the rules of its last row and its encounter bands between curves;
// what it keeps must not leak into the next curve: a wide spread that grows the buffers, then the
// same table under other parameters (its rows repeat, their rules do not), other encounter
// probabilities, each alone, a point mass, and the first curve again.
TEST(ExpectedCurve, ReusedWorkspaceGivesTheRowsOfAFreshOne) {
  const DecisionTable table = table_of(HAND_COLUMNS);  // one row at every step
  ModelParameters wide = hand_parameters(9.5, 1, -1.5, 0.5);
  wide.stdx = 4;
  ModelParameters other_steps = wide;
  other_steps.delta = 0.7, other_steps.cost = -0.4, other_steps.stdx = 0.6;
  ModelParameters point = wide;
  point.stdx = 0;
  ModelParameters other_adult = wide;
  other_adult.adult_prop = 0.05;
  ModelParameters other_biofilm = other_adult;
  other_biofilm.biofilm_prop = 0.4;
  struct Case {
    const char* name;
    const ModelParameters& parameters;
  } cases[] = {{"wide", wide},
               {"other steps", other_steps},
               {"other adult band", other_adult},
               {"other biofilm band", other_biofilm},
               {"point", point},
               {"wide again", wide}};
  ExpectedWorkspace reused;
  for (const Case& c : cases) {
    ExpectedCurve got;
    expected_curve(table, c.parameters, reused, got);
    ExpectedWorkspace fresh;
    ExpectedCurve want;
    expected_curve(table, c.parameters, fresh, want);
    expect_same_curve(got, want, c.name);
  }
  ExpectedCurve wide_curve;
  expected_curve(table, wide, reused, wide_curve);
  EXPECT_GT(wide_curve.most_intervals, 10u) << "the wide spread must split the density often";
}

// The table holds codes and 0, but any other number in a cell reads as a cell without a code:
// neither settling nor staying, and no boundary against an unwritten cell.
TEST(ExpectedCurve, NumbersThatAreNoCodeActAsAnUnwrittenCell) {
  const std::string columns = "ABBBBRRRRFAAAAAEEEEEE000000E00";
  DecisionTable unwritten = table_of(columns);
  DecisionTable strange = unwritten;
  for (DecisionRow& row : strange) {
    row[5] = -7, row[6] = 1000000, row[7] = 'Z', row[22] = 127, row[23] = 128, row[24] = -1;
  }
  for (DecisionRow& row : unwritten) row[5] = row[6] = row[7] = 0;
  ModelParameters p = hand_parameters(9.5, 1, -1.5, 0.5);
  p.stdx = 3;
  ExpectedWorkspace ws;
  ExpectedCurve got;
  ExpectedCurve want;
  expected_curve(strange, p, ws, got);
  expected_curve(unwritten, p, ws, want);
  expect_same_curve(got, want, "codes that are no code");
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The curve is the plain step-by-step arithmetic (support/plain_curve.h) to the bit, row by row,
// and so is the count of intervals, on random parameter files with solved and random tables, past
// TMAX in immortal mode, through one workspace kept from file to file as a fit keeps it. The files
// print too few digits to show a difference; a sum taken in another order, a share skipped that was
// not an exact 0, a stale rule or span kept from the curve before, each moves a row.
TEST(ExpectedCurve, IsThePlainArithmeticBitForBit) {
  constexpr int FILES = 1500;
  testing::RandomParameterFiles source(22);
  ExpectedWorkspace ws;
  int cut_curves = 0;
  for (int f = 0; f < FILES; ++f) {
    const std::string text = source.next_file();
    const DecisionTable random_table = source.next_table();
    const ModelParameters p = testing::parameters_from(text);
    const DecisionTable table = f % 2 == 0 ? testing::solved_table(p) : random_table;
    const int rows = p.immortal == 0 ? TMAX : std::min(horizon_of(p) + 1, MOST_IMMORTAL_ROWS);
    const testing::PlainCurve want = testing::plain_curve(table, p, rows);
    KeptRows got;
    expected_steps(table, p, rows - 1, CurveEnd::AT_LAST_ROW, ws, got);
    ASSERT_EQ(got.rows.size(), want.rows.size()) << text;
    for (int t = 0; t < rows; ++t) {
      const ExpectedRow& a = got.rows[t];
      const ExpectedRow& b = want.rows[t];
      if (same_bits(a.settled, b.settled) && same_bits(a.ona, b.ona) && same_bits(a.onb, b.onb)) {
        continue;
      }
      ADD_FAILURE() << "file " << f << " step " << t << ": " << a.settled << " " << a.ona << " "
                    << a.onb << " against " << b.settled << " " << b.ona << " " << b.onb << "\n"
                    << text;
      break;
    }
    if (p.immortal == 0) {
      ExpectedCurve curve;
      expected_curve(table, p, ws, curve);
      EXPECT_EQ(curve.most_intervals, want.most_intervals) << "file " << f << "\n" << text;
      if (want.most_intervals > 3) ++cut_curves;
    }
  }
  EXPECT_GT(cut_curves, FILES / 4) << "the files must make curves whose intervals are cut";
}

}  // namespace
}  // namespace settle
