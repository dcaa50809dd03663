#include "run/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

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
