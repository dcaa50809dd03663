/*
 * Checks the simulation of one cohort and the statistics tables it adds to. The fixture owns the
 * records, decision table, parameters, generator and tables; a test sets codes and parameters,
 * calls run() and reads the counts. Tables must be allocated and cleared before a run, and runs
 * without clearing in between add up as replicates. The main check replays the same random stream
 * in a simple model and demands equal counts and an equal generator state afterwards.
 */
#include "sim/cohort.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

namespace settle {
namespace {

// The row count is the larger of TMAX and the argument, plus one. It is 64 bits wide, because
// INT_MAX + 1 would overflow an int.
TEST(StatsTableRows, OneMoreThanTheLongerOfTheHorizonAndTheModel) {
  EXPECT_EQ(stats_table_rows(1), TMAX + 1);
  EXPECT_EQ(stats_table_rows(TMAX + 5), TMAX + 6);
  EXPECT_EQ(stats_table_rows(INT_MAX), std::int64_t{INT_MAX} + 1);
}

// A run's records for cohort tests, with a table holding one code in every cell of levels 1..29.
struct CohortFixture : ::testing::Test {
  // Records are numbered from 1, so the tests read indices 1..NLARVAE.
  std::unique_ptr<Cohort> cohort = std::make_unique<Cohort>();
  DecisionTable table{};
  ModelParameters p;
  RandomGenerator generator;
  StatsTables tables;

  void SetUp() override {
    ASSERT_TRUE(allocate_stats_tables(tables, TMAX + 1));
    clear_stats_rows(tables, TMAX);
    seed_generator(generator, 12345);
    // Without spread every larva starts at exactly energy 10, which makes the larvae
    // interchangeable.
    p.meanx = 10, p.stdx = 0;
  }
  void TearDown() override { release_stats_tables(tables); }

  void fill(int code) {
    for (DecisionRow& row : table) {
      row.fill(code);
      // Level 0 is CODE_DEAD whatever the code, so a test that wants another code there must set
      // it after fill.
      row[0] = CODE_DEAD;
    }
  }
  // The generator is not seeded again, so a second call continues the stream and adds a second
  // replicate.
  void run() {
    init_cohort(*cohort, p, generator);
    run_cohort(*cohort, p, table, generator, tables);
  }
};

// Identical larvae whose energy never changes: step t takes one draw per unsettled larva, so the
// counts follow from the stream alone, whatever the record order.
struct Expected {
  // Counts are cumulative, one entry per step; entries from steps onward stay 0.
  int settled[TMAX] = {}, ona[TMAX] = {}, onb[TMAX] = {};
  int steps = 0;
  RandomGenerator after;
};

// Takes the generator by value, so the replay leaves the test's own stream where it was.
Expected expected_from_stream(RandomGenerator g, int code, double adult_prop, double bio_prop) {
  Expected e;
  // Setting up a cohort draws one normal deviate per larva even with no spread; leaving these out
  // would shift every later draw.
  for (int i = 0; i < NLARVAE; ++i) gauss_deviate(g);
  bool takes_adult = code == 'E' || code == 'A';
  bool takes_bio = code == 'E' || code == 'B';
  int settled = 0, ona = 0, onb = 0;
  for (int t = 0; t < TMAX && settled < NLARVAE; ++t) {
    int active = NLARVAE - settled;
    for (int i = 0; i < active; ++i) {
      double r = uniform_deviate(g);
      // The bands lie end to end. With 0.03 and 0.05, a draw of 0.02 meets an adult and 0.06 meets
      // biofilm. Code 'B' rejects the 0.02 outright; it does not get a second try at biofilm. With
      // an adult band of 1.0, 'B' therefore settles nobody.
      if (r < adult_prop) {
        if (takes_adult) ++settled, ++ona;
      } else if (r < adult_prop + bio_prop && takes_bio) {
        ++settled, ++onb;
      }
    }
    e.settled[t] = settled, e.ona[t] = ona, e.onb[t] = onb;
    e.steps = t + 1;
  }
  e.after = g;
  return e;
}

TEST_F(CohortFixture, CodesAcceptTheirSubstratesInBandOrder) {
  struct Case {
    int code;
    double adult_prop, biofilm_prop;
  } cases[] = {{'E', 0.03, 0.05}, {'A', 0.03, 0.05}, {'B', 0.03, 0.05},
               {'F', 0.3, 0.4},   {'R', 0.3, 0.4},   {'D', 0.3, 0.4},
               {'B', 1.0, 0.5},   {'E', 0.5, -0.2},  {'E', 0.0, 0.0}};
  for (const Case& c : cases) {
    fill(c.code);
    p.adult_prop = c.adult_prop, p.biofilm_prop = c.biofilm_prop;
    clear_stats_rows(tables, TMAX);
    // Reset so that the step count checked below belongs to this case alone.
    tables.max_steps_run = 0;
    // Must come before run(), which moves the generator on.
    Expected want = expected_from_stream(generator, c.code, c.adult_prop, c.biofilm_prop);
    run();
    std::string name = std::string(1, char(c.code)) + " " + std::to_string(c.adult_prop);
    ASSERT_EQ(tables.max_steps_run, want.steps) << name;
    for (int t = 0; t < want.steps; ++t) {
      ASSERT_EQ(tables.settled[t].sum, want.settled[t]) << name << " t=" << t;
      ASSERT_EQ(tables.ona[t].sum, want.ona[t]) << name << " t=" << t;
      ASSERT_EQ(tables.onb[t].sum, want.onb[t]) << name << " t=" << t;
      ASSERT_EQ(tables.ona[t].sum_sq, double(want.ona[t]) * want.ona[t]) << name;
      ASSERT_EQ(tables.settled[t].n, 1) << name;
    }
    // Equal generator states show that the run made no extra or missing draws, even after its last
    // count.
    EXPECT_EQ(generator.random_seed, want.after.random_seed) << name;
    EXPECT_EQ(generator.shuffle_table, want.after.shuffle_table) << name;
  }
}

TEST_F(CohortFixture, SettledLarvaeFillRecordsFromTheEnd) {
  fill('E');
  p.adult_prop = 0.01, p.biofilm_prop = 0.01;
  run();
  // Finds the last record still unsettled, marked by settle_site -1. With 0.02 per step over 60
  // steps, about 0.98^60 = 0.30 of the larvae remain, so both groups are present.
  int last_active = NLARVAE;
  while (last_active > 0 && (*cohort)[last_active].settle_site != -1) --last_active;
  int settled = NLARVAE - last_active;
  EXPECT_EQ(tables.settled[TMAX - 1].sum, settled);
  for (int i = 1; i <= last_active; ++i) ASSERT_EQ((*cohort)[i].settle_site, -1) << i;
  // Early settlers sit at the very end, so times must not rise with the index. The bound keeps i -
  // 1 inside the settled part.
  for (int i = NLARVAE; i > last_active + 1; --i) {
    ASSERT_LE((*cohort)[i].settle_time, (*cohort)[i - 1].settle_time) << i;
  }
}

TEST_F(CohortFixture, EveryoneSettledEndsTheReplicate) {
  fill('E');
  p.adult_prop = 1;
  run();
  EXPECT_EQ(tables.max_steps_run, 1);
  EXPECT_EQ(tables.ona[0].sum, NLARVAE);
  EXPECT_EQ(tables.settled[0].sum_sq, 1e6);
  // A replicate that ends early adds nothing to the rows after its last step.
  EXPECT_EQ(tables.settled[1].n, 0);
  run();
  EXPECT_EQ(tables.settled[0].n, 2);
}

TEST_F(CohortFixture, InitialEnergyIsClamped) {
  struct Case {
    double meanx, want;
  } cases[] = {{25, 20}, {-4, 0}, {7.25, 7.25}};
  for (const Case& c : cases) {
    p.meanx = c.meanx;
    init_cohort(*cohort, p, generator);
    for (int i = 1; i <= NLARVAE; ++i) ASSERT_EQ((*cohort)[i].energy, c.want) << c.meanx;
  }
}

TEST_F(CohortFixture, EnergiesOffTheTable) {
  // Levels 21..29 are read as they stand; 30 and above are unwritten cells; below 0 reads level 0.
  fill('R');
  for (int x = XMAX + 1; x < XCOLS; ++x) table[0][x] = CODE_STAY;
  // All rows are made equal, so the energy path depends on the level alone and not on the time
  // step.
  for (DecisionRow& row : table) row = table[0];
  p.meanx = 20, p.delta = 1, p.gamma = 0, p.cost = 0.5;
  run();
  // One step at 20 (+1), eighteen on levels 21..29 (+0.5), forty-one at 30 and above (+1).
  EXPECT_EQ((*cohort)[1].energy, 71);

  // Replaces CODE_DEAD at level 0. Each of the 60 steps then costs 1, with energies 0.5, -0.5,
  // -1.5 and so on all reading column 0.
  for (DecisionRow& row : table) row[0] = CODE_STAY;
  p.meanx = 0.5, p.delta = 0, p.gamma = 5, p.cost = 1;
  run();
  EXPECT_EQ((*cohort)[1].energy, 0.5 - 60);
}

TEST_F(CohortFixture, ImmortalModeFollowsRowZeroUntilTheLastClearedRow) {
  fill('R');
  table[0].fill('E');
  p.immortal = 1, p.adult_prop = 0, p.biofilm_prop = 0;
  // The horizon comes from this call, not from p.immortal = 1: clearing rows 0..5 gives six steps.
  clear_stats_rows(tables, 5);
  run();
  EXPECT_EQ(tables.max_steps_run, 6);
  EXPECT_EQ(tables.settled[5].n, 1);
  EXPECT_EQ(tables.settled[6].n, 0);
  p.adult_prop = 0.5;
  clear_stats_rows(tables, TMAX);
  run();
  EXPECT_GT(tables.ona[1].sum, 0);  // row 1 of the table rejects: only row 0 can settle them
}

TEST(StatsTables, ClearingTouchesOnlyWrittenRowsAndStaysInBounds) {
  StatsTables tables;
  ASSERT_TRUE(allocate_stats_tables(tables, 101));
  // rows_written has to cover row 3, or clearing would take that row as untouched.
  tables.settled[3].sum = 5, tables.rows_written = 4;
  clear_stats_rows(tables, 1000);
  EXPECT_EQ(tables.settled[3].sum, 0);
  EXPECT_EQ(tables.last_cleared_row, 100);
  release_stats_tables(tables);
  EXPECT_FALSE(allocate_stats_tables(tables, 0));
}

// Energies are cut down to whole levels: 29.5 gives 29. From 30 up the answer is -1, which must
// not be used as an index; negative values and NaN give 0. The range has to be tested before
// converting, since casting 1e300 or NaN to int is undefined.
TEST(DecisionColumn, StaysInsideTheTable) {
  struct Case {
    double energy;
    int want;
  } cases[] = {{0, 0},      {19.99, 19}, {20, 20},       {29.5, 29},     {30, -1}, {1e300, -1},
               {-0.001, 0}, {-1e300, 0}, {HUGE_VAL, -1}, {-HUGE_VAL, 0}, {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(decision_column(c.energy), c.want) << c.energy;
}

}  // namespace
}  // namespace settle
