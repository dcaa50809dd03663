/*
 * Checks the statistics output, from the text of a single row up to a whole simulated phase. The
 * row test feeds hand-made sums to write_statistics_row and compares the line it prints. The phase
 * tests go through report_with, which sets up a freshly seeded simulation, catches both output
 * streams in temporary files and hands back their text. The last test calls run_replicates
 * directly with a counting Cancellation, to see where a series ends.
 */
#include "sim/statistics_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/test_support.h"

namespace settle {
namespace {

// Builds the running sums that a mean and its error are computed from: counts 10 and 14 give sum
// 24, sum_sq 296 and n 2.
SettleStats row_of(std::initializer_list<int> counts) {
  SettleStats row;
  for (int c : counts) row.sum += c, row.sum_sq += double(c) * c, row.n += 1;
  return row;
}

// The figure after each mean is its standard error. For 10 and 14 the squared deviations add up to
// 296 - 24 * 24 / 2 = 8, the sample variance is 8 / 1, and sqrt(8 / 2) gives 2.0. With one
// replicate the divisor n - 1 is 0, hence nan.
TEST(StatisticsRow, MeansAndStandardErrors) {
  struct Case {
    const char* name;
    long long t;
    SettleStats settled, ona, onb;
    const char* want;
  } cases[] = {
      {"two replicates", 0, row_of({10, 14}), row_of({6, 6}), row_of({4, 8}),
       "0 2 12.0 2.0 6.0 0.0 6.0 2.0\n"},
      {"one replicate has no spread", 7, row_of({10}), row_of({0}), row_of({10}),
       "7 1 10.0 nan 0.0 nan 10.0 nan\n"},
      {"nobody settled", 59, row_of({0, 0, 0}), row_of({0, 0, 0}), row_of({0, 0, 0}),
       "59 3 0.0 0.0 0.0 0.0 0.0 0.0\n"},
      {"means round to one decimal", 3, row_of({1, 2, 2}), row_of({1, 1, 1}), row_of({0, 1, 1}),
       "3 3 1.7 0.3 1.0 0.0 0.7 0.3\n"},
      // the sums of 2147487 replicates that all settled every larva on adult substrate at step 0,
      // where the square of the sum is rounded
      {"identical counts of millions of replicates",
       0,
       {2147487e3, 2147487e6, 2147487},
       {2147487e3, 2147487e6, 2147487},
       {0, 0, 2147487},
       "0 2147487 1000.0 0.0 1000.0 0.0 0.0 0.0\n"},
  };
  for (const Case& c : cases) {
    std::FILE* stream = std::tmpfile();
    write_statistics_row(stream, c.t, c.settled, c.ona, c.onb);
    EXPECT_EQ(testing::contents_of(stream), c.want) << c.name;
    std::fclose(stream);
  }
}

struct ReportRun {
  std::string stats, console;
  std::int64_t max_steps_run = 0;
};

// An immortal of 1 or more is itself the horizon; anything lower means TMAX.
ReportRun report_with(int simulate, int immortal, double adult_prop) {
  ModelParameters p;
  p.simulate = simulate, p.immortal = immortal, p.adult_prop = adult_prop, p.meanx = 10;
  auto cohort = std::make_unique<Cohort>();
  DecisionTable table{};
  for (DecisionRow& row : table) row.fill(CODE_EITHER);
  RandomGenerator generator;
  seed_generator(generator, 7);
  StatsTables tables;
  // EXPECT, because ASSERT can only stand in a function that returns void.
  EXPECT_TRUE(allocate_stats_tables(tables, TMAX + 1));
  tables.settled[5].n = 99, tables.rows_written = 6;  // leftovers that the phase must clear
  std::FILE* stats = std::tmpfile();
  std::FILE* console = std::tmpfile();
  int horizon = immortal >= 1 ? immortal : TMAX;
  simulate_and_report(stats, console, horizon, {p, table, *cohort, generator, tables});
  // Read before the fclose calls, since a tmpfile is deleted when it is closed.
  ReportRun run{testing::contents_of(stats), testing::contents_of(console), tables.max_steps_run};
  std::fclose(stats);
  std::fclose(console);
  release_stats_tables(tables);
  return run;
}

const char* const STATS_HEADER = "time n settled var_settled ona var_ona onb var_onb\n";

// A negative count acts like zero: only the header is written, while the console still shows the
// number as given.
TEST(SimulateAndReport, NoReplicates) {
  ReportRun run = report_with(0, 0, 0.5);
  EXPECT_EQ(run.stats, STATS_HEADER);
  EXPECT_EQ(run.console, "\n simulate = 0 \n\n\n");
  EXPECT_EQ(report_with(-3, 0, 0.5).console, "\n simulate = -3 \n\n\n");
}

TEST(SimulateAndReport, NobodySettlesGivesSixtyZeroRows) {
  ReportRun run = report_with(3, 0, 0);
  std::string want = STATS_HEADER;
  for (int t = 0; t < TMAX; ++t) want += std::to_string(t) + " 3 0.0 0.0 0.0 0.0 0.0 0.0\n";
  EXPECT_EQ(run.stats, want);
  EXPECT_EQ(run.console, "\n simulate = 3 \n\nRep: 0\rRep: 1\rRep: 2\r\n");
}

// The horizon itself gets a row here: 5 gives rows 0 to 5, six steps, whereas the mortal run above
// ends at row TMAX - 1.
TEST(SimulateAndReport, ImmortalRunsStopAtTheLastClearedRow) {
  ReportRun run = report_with(2, 5, 0);
  EXPECT_EQ(run.max_steps_run, 6);
  std::string want = STATS_HEADER;
  for (int t = 0; t <= 5; ++t) want += std::to_string(t) + " 2 0.0 0.0 0.0 0.0 0.0 0.0\n";
  EXPECT_EQ(run.stats, want);
}

// All 1000 larvae settle in step 0 of each replicate, so no row follows row 0.
TEST(SimulateAndReport, EarlySettlementGivesFewerRows) {
  ReportRun run = report_with(4, 0, 1);
  EXPECT_EQ(run.stats, std::string(STATS_HEADER) + "0 4 1000.0 0.0 1000.0 0.0 0.0 0.0\n");
}

// Stops when asked for the `stop_at`-th time (counted from 1), never when it is 0.
class StopAtPoll final : public Cancellation {
 public:
  explicit StopAtPoll(int stop_at) : stop_at_(stop_at) {}
  // Equality holds for one call only, so a caller that went on asking after the stop would be told
  // to continue, and polls() would show it.
  bool poll() override { return ++polls_ == stop_at_; }
  int polls() const { return polls_; }

 private:
  int stop_at_;
  int polls_ = 0;
};

// A stop request is asked before every replicate and ends the series there: the replicates that
// ran are in the tables, the rest never start.
TEST(RunReplicates, AsksBeforeEachReplicateAndStopsWhenTold) {
  // With stop_at 3, polls 1 and 2 let two replicates run and poll 3 ends the series: not
  // completed, n is 2.
  struct Case {
    int stop_at;
    bool completed;
    double replicates_in_row_0;
  } cases[] = {{0, true, 5}, {1, false, 0}, {3, false, 2}, {5, false, 4}};
  for (const Case& c : cases) {
    ModelParameters p;
    p.simulate = 5, p.adult_prop = 0.5, p.meanx = 10;
    auto cohort = std::make_unique<Cohort>();
    DecisionTable table{};
    for (DecisionRow& row : table) row.fill(CODE_EITHER);
    RandomGenerator generator;
    seed_generator(generator, 7);
    StatsTables tables;
    ASSERT_TRUE(allocate_stats_tables(tables, TMAX + 1));
    StopAtPoll stop(c.stop_at);
    const bool completed =
        run_replicates(nullptr, TMAX, {p, table, *cohort, generator, tables}, &stop);
    EXPECT_EQ(completed, c.completed) << "stop at " << c.stop_at;
    EXPECT_EQ(tables.settled[0].n, c.replicates_in_row_0) << "stop at " << c.stop_at;
    // A full series polls once for each of its 5 replicates and not again after the last.
    EXPECT_EQ(stop.polls(), c.completed ? 5 : c.stop_at) << "stop at " << c.stop_at;
    release_stats_tables(tables);
  }
}

}  // namespace
}  // namespace settle
