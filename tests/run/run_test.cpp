#include "run/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

// The worked example with one replicate in immortal mode, with `more` after its lines.
std::string immortal_parameters(int immortal, const std::string& more = "") {
  std::string params =
      testing::read_file(testing::golden_path("decision/worked_example/params.ini"));
  for (const std::string line : {"simulate 3", "immortal 0"}) {
    params.replace(params.find(line), line.size(),
                   line[0] == 's' ? "simulate 1" : "immortal " + std::to_string(immortal));
  }
  return params + more;
}

// The statistics file of a one-replicate immortal run of the worked example.
std::string immortal_statistics(int immortal) {
  std::string folder = testing::make_temp_folder();
  testing::write_file(folder + "/params.ini", immortal_parameters(immortal));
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

// The replicates and the exact curve read the run's horizon from one place: with settling rare
// enough that neither ends early, both files hold rows 0..horizon in immortal mode.
TEST(ImmortalRun, TheStatisticsAndTheCurveEndAtTheSameRow) {
  struct Case {
    int immortal;
    std::size_t rows;
  } cases[] = {{1, 2}, {2, 3}, {7, 8}, {-3, TMAX + 1}};
  for (const Case& c : cases) {
    std::string params = immortal_parameters(c.immortal);
    // energies that stay where they start (delta = gamma = cost), and rare encounters
    for (const std::string line : {"delta 1", "adult_prop 0.05", "biofilm_prop 0.1"}) {
      const std::string value = line[0] == 'd' ? " 0.5" : " 0.002";
      params.replace(params.find(line), line.size(), line.substr(0, line.find(' ')) + value);
    }
    std::string folder = testing::make_temp_folder();
    testing::write_file(folder + "/params.ini", params);
    ASSERT_EQ(testing::run_binary(folder, "--seed 2026 --expected curve.txt params.ini").status, 0);
    const auto statistics = testing::lines_of(testing::read_file(folder + "/settle.txt"));
    const auto curve = testing::lines_of(testing::read_file(folder + "/curve.txt"));
    EXPECT_EQ(statistics.size(), c.rows + 1) << "immortal " << c.immortal;
    EXPECT_EQ(curve.size(), c.rows + 1) << "immortal " << c.immortal;
  }
}

}  // namespace
}  // namespace settle
