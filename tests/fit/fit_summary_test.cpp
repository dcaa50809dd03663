#include "fit/fit_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace settle {
namespace {

// The console's verdict on a parameter names only the bounds its interval cannot be told from,
// those that keep it from being identified. On a grid of 3 points a whole spacing is half the
// range: an end that far from a bound does not reach it.
TEST(FitSummary, AVerdictNamesOnlyTheBoundsTheIntervalReaches) {
  SearchSpace space;  // meanx between 1 and e^4 (coordinates 0 to 4): grid points 0, 2, 4
  space.count = 1;
  const int k = fitted_key_named("meanx")->fit_coordinate;
  space.coordinate[0] = k;
  space.upper[0] = 4;
  struct Case {
    const char* name;
    double objectives[3];  // at coordinates 0, 2, 4; the threshold is 11.92
    double best_at;        // the answer's coordinate, its objective 10
    const char* verdict;
  } cases[] = {
      // crossed at 1.854 and 2.146, a quarter of the range from the other bound
      {"down to the upper bound", {30, 10.5, 10}, 4, "not determined: reaches the upper bound"},
      {"down to the lower bound", {10, 10.5, 30}, 0, "not determined: reaches the lower bound"},
      {"flat", {10, 10, 10}, 2, "not determined: reaches both bounds"},
      {"a valley", {30, 10, 30}, 2, "determined"},
  };
  for (const Case& c : cases) {
    std::vector<ProfileRow> rows;
    for (int j = 0; j < 3; ++j) {
      ProfileRow row;
      row.coordinate = k;
      row.held = std::exp(2.0 * j);
      row.objective = c.objectives[j];
      rows.push_back(row);
    }
    const auto intervals = profile_intervals(rows, {}, space, {c.best_at}, 10, 3);
    FitSummary summary;
    summary.objective = 10;
    summary.intervals = &intervals;
    ModelParameters parameters;
    parameters.meanx = std::exp(c.best_at);
    std::FILE* out = std::tmpfile();
    write_fit_summary(out, summary, space, parameters);
    const std::vector<std::string> lines = testing::lines_of(testing::contents_of(out));
    std::fclose(out);
    ASSERT_EQ(lines.size(), 3u) << c.name;
    const std::string& line = lines[1];
    EXPECT_EQ(line.substr(0, 6), "meanx ") << c.name;
    const std::size_t at = line.find("]  ");
    ASSERT_NE(at, std::string::npos) << c.name << ": " << line;
    EXPECT_EQ(line.substr(at + 3), c.verdict) << c.name;
  }
}

}  // namespace
}  // namespace settle
