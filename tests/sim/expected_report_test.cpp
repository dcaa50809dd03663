#include "sim/expected_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/curve_fixtures.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::curve_of_codes;
using testing::hand_parameters;
using testing::steps;
using testing::table_of;

// The lines of the curve file for `parameters` under a table of one row everywhere.
std::vector<std::string> file_lines(const std::string& columns, const ModelParameters& p) {
  std::FILE* stream = std::tmpfile();
  ExpectedWorkspace ws;
  write_expected_file(stream, table_of(columns), p, ws);
  std::vector<std::string> lines = testing::lines_of(testing::contents_of(stream));
  std::fclose(stream);
  return lines;
}

TEST(ExpectedFile, ImmortalModeEndsOnceNothingMoreCanHappen) {
  const std::string everywhere_e = steps("D", 'E').substr(0, XCOLS);
  struct Case {
    const char* name;
    std::string columns;
    double meanx, delta, gamma, cost, adult_prop;
    int immortal;
    std::size_t rows;
    double stdx = 0;
  } cases[] = {
      {"nobody meets substrate", everywhere_e, 15.5, 1, 1, 1, 0, 1000000, 1},
      // 10.5 F -> 11 R -> 10.5 F ...: columns 10 and 11 only reach each other
      {"a larva swinging between two columns that reject", "DEEEEEEEEEFRE", 10.5, 0, 0.5, -0.5,
       0.25, 1000000, 1},
      // 5, 6, ..., 14 reject, 15..20 settle, then 21 and more for ever: rows 0..15
      {"drifts through settling columns and beyond them", "DRRRRRRRRRRRRRREEEEEE", 5, 1, 0, 0, 0.25,
       1000000, 16},
      // 1000 (1 - P(r < 0.5))^k falls below 1e-9 at k = 40: rows 0..39
      {"settles until fewer than 1e-9 remain", everywhere_e, 15.5, 1, 1, 1, 0.25, 1000000, 40},
      // Half the cohort climbs through F from 10 to the quiet cells above 20 and can never
      // settle; the other half stays below 10 in E: 500 (1 - P(r < 0.5))^k larvae, less the
      // few below 1, fall below 1e-9 at k = 39.
      {"the larvae that can still settle become negligible", "DEEEEEEEEEFFFFFFFFFFF", 10, 1, 1, 0,
       0.25, 1000000, 39, 2},
      {"immortal 5 ends at row 5", everywhere_e, 15.5, 1, 1, 1, 0.25, 5, 6},
      {"negative immortal ends at row 60", steps("D", 'A').substr(0, XCOLS), 15.5, 1, 1, 1, 0.01,
       -3, 61},
      {"outside immortal mode rows 0..59 always", everywhere_e, 15.5, 1, 1, 1, 0, 0, 60},
  };
  for (const Case& c : cases) {
    ModelParameters p = hand_parameters(c.meanx, c.delta, c.gamma, c.cost);
    p.adult_prop = c.adult_prop, p.biofilm_prop = c.adult_prop, p.immortal = c.immortal;
    p.stdx = c.stdx;
    std::vector<std::string> lines = file_lines(c.columns, p);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0], "time settled ona onb") << c.name;
    EXPECT_EQ(lines.size(), c.rows + 1) << c.name;
  }
}

TEST(ExpectedFile, RowsHoldTheCurveInTheirFormat) {
  // 5 .. 14 reject, 15 .. 20 settle on either substrate: row 15 holds six steps of settling.
  ModelParameters p = hand_parameters(5, 1, 0, 0);
  p.immortal = 1000;
  std::vector<std::string> lines = file_lines("DRRRRRRRRRRRRRREEEEEE", p);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[1], "0 0.000000 0.000000 0.000000");
  EXPECT_EQ(lines[10], "9 0.000000 0.000000 0.000000");
  std::vector<ExpectedRow> want = curve_of_codes("EEEEEE");
  char line[100];
  std::snprintf(line, sizeof line, "15 %.6f %.6f %.6f", want[5].settled, want[5].ona, want[5].onb);
  EXPECT_EQ(lines[16], line);
  // P(r < 0.5) is 0.5 - 32 / (2^31 - 2), so six steps leave a little more than 1000 / 64
  EXPECT_EQ(lines[16].substr(0, 13), "15 984.374997");
}

}  // namespace
}  // namespace settle
