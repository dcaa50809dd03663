#include "run/run.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

TEST(HorizonOf, ImmortalStepsFromOneElseTheModelHorizon) {
  struct Case {
    int immortal;
    int want;
  } cases[] = {{INT_MIN, TMAX}, {-1, TMAX},   {0, TMAX},    {1, 1},
               {2, 2},          {TMAX, TMAX}, {1000, 1000}, {INT_MAX, INT_MAX}};
  for (const Case& c : cases) {
    ModelParameters p;
    p.immortal = c.immortal;
    EXPECT_EQ(horizon_of(p), c.want) << "immortal " << c.immortal;
  }
}

TEST(StatsTableRows, OneMoreThanTheLongerOfTheHorizonAndTheModel) {
  EXPECT_EQ(stats_table_rows(1), TMAX + 1);
  EXPECT_EQ(stats_table_rows(TMAX + 5), TMAX + 6);
  EXPECT_EQ(stats_table_rows(INT_MAX), std::int64_t{INT_MAX} + 1);
}

// The statistics file of a one-replicate immortal run of the worked example.
std::string immortal_statistics(int immortal) {
  std::string params =
      testing::read_file(testing::golden_path("decision/worked_example/params.ini"));
  for (const std::string line : {"simulate 3", "immortal 0"}) {
    params.replace(params.find(line), line.size(),
                   line[0] == 's' ? "simulate 1" : "immortal " + std::to_string(immortal));
  }
  std::string folder = testing::make_temp_folder();
  testing::write_file(folder + "/params.ini", params);
  EXPECT_EQ(testing::run_binary(folder, "--seed 2026 params.ini").status, 0);
  return testing::read_file(folder + "/settle.txt");
}

TEST(ImmortalRun, EndsAfterRowImmortalWithTheRowsOfALongerRun) {
  // Immortal larvae step on the first row of the decision table, so a shorter run is the start of
  // a longer one with the same seed: rows 0..immortal and nothing after.
  std::vector<std::string> longer = testing::lines_of(immortal_statistics(5));
  ASSERT_EQ(longer.size(), 7u);
  for (int immortal : {1, 2}) {
    std::string want;
    for (int line = 0; line <= immortal + 1; ++line) want += longer[line] + "\n";
    EXPECT_EQ(immortal_statistics(immortal), want) << "immortal " << immortal;
  }
}

}  // namespace
}  // namespace settle
