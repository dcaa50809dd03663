#include "fit/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fit/fit_space.h"

namespace settle {
namespace {

// One free parameter, meanx, searched between 1 and e^4 (coordinates 0 to 4).
SearchSpace meanx_space() {
  SearchSpace space;
  space.count = 1;
  space.coordinate[0] = fitted_key_named("meanx")->fit_coordinate;
  space.lower[0] = 0;
  space.upper[0] = 4;
  return space;
}

std::vector<ProfileRow> rows_at(const SearchSpace& space, const std::vector<double>& objectives) {
  std::vector<ProfileRow> rows;
  for (std::size_t j = 0; j < objectives.size(); ++j) {
    ProfileRow row;
    row.coordinate = space.coordinate[0];
    row.held = std::exp(4.0 * j / (objectives.size() - 1));
    row.objective = objectives[j];
    rows.push_back(row);
  }
  return rows;
}

TEST(ProfileIntervals, EndsWhereTheProfileCrossesTheThreshold) {
  const SearchSpace space = meanx_space();
  const int k = space.coordinate[0];
  struct Case {
    const char* name;
    std::vector<double> objectives;  // at coordinates 0, 1, 2, 3, 4
    double best_at, best;            // the answer
    double low, high;                // coordinates of the ends
    bool identified;
  } cases[] = {
      // Threshold 11.92. The answer at 2.2 is a point too: below it the profile crosses between
      // 1 (14) and 2 (10.5), above it between the answer (10) and 3 (13).
      {"a valley", {20, 14, 10.5, 13, 30}, 2.2, 10, 1 + 2.08 / 3.5, 3 - 1.08 / 3 * 0.8, true},
      {"flat", {0, 0, 0, 0, 0}, 2, 0, 0, 4, false},
      {"down to the upper bound", {30, 20, 15, 11, 10}, 4, 10, 2 + 3.08 / 4, 4, false},
      // A profile point below the answer sets the threshold, 6.92: crossed between the answer
      // (1.5, 10) and 2 (5), and between 2 and 3 (13).
      {"a better point than the answer",
       {20, 14, 5, 13, 30},
       1.5,
       10,
       1.5 + 3.08 / 5 * 0.5,
       3 - 6.08 / 8,
       true},
      // next to an infinite value the end is the last point within
      {"an infinite neighbour", {INFINITY, 10, 11, 12, INFINITY}, 1, 10, 1, 3 - 0.08, true},
  };
  for (const Case& c : cases) {
    std::vector<ProfileRow> rows = rows_at(space, c.objectives);
    auto intervals = profile_intervals(rows, {}, space, {c.best_at}, c.best, 5);
    const ProfileInterval& got = intervals[k];
    EXPECT_TRUE(got.known) << c.name;
    EXPECT_NEAR(std::log(got.low), c.low, 1e-12) << c.name;
    EXPECT_NEAR(std::log(got.high), c.high, 1e-12) << c.name;
    EXPECT_EQ(got.identified, c.identified) << c.name;
    for (int other = 1; other <= NFITTED; ++other) {
      if (other != k) {
        EXPECT_FALSE(intervals[other].known) << c.name;
      }
    }
  }
}

// A point found elsewhere (another profile, an earlier answer) within the threshold shows that
// its value lies in the set; one above it shows nothing.
TEST(ProfileIntervals, KnownPointsWithinTheThresholdWidenTheSet) {
  const SearchSpace space = meanx_space();
  const int k = space.coordinate[0];
  const std::vector<ProfileRow> rows = rows_at(space, {20, 14, 10.5, 13, 30});
  ProfileRow within;  // at coordinate 3.6, inside the threshold 11.92
  within.values[k] = std::exp(3.6);
  within.objective = 11;
  ProfileRow above = within;  // at coordinate 0.4, above it
  above.values[k] = std::exp(0.4);
  above.objective = 12;
  const std::vector<ProfileRow> known{within, above};
  const ProfileInterval got = profile_intervals(rows, known, space, {2.2}, 10, 5)[k];
  EXPECT_NEAR(std::log(got.low), 1 + 2.08 / 3.5, 1e-12);  // as without the points
  // crossed between the known point (3.6, 11) and the grid's end (4, 30)
  EXPECT_NEAR(std::log(got.high), 4 - 0.4 * 18.08 / 19, 1e-12);
  EXPECT_TRUE(got.identified);
  // One within next to the lower bound, where the grid's own point lies above: nearer than half
  // the resolution (1/8 of the spacing 1) it takes the set to the bound; a little farther, the
  // set ends near it, too near to be called identified; farther still, it is.
  struct Case {
    double coordinate;
    bool at_bound;
    bool identified;
  };
  for (const Case c : {Case{0.05, true, false}, Case{0.1, false, false}, Case{0.2, false, true}}) {
    ProfileRow next_to_bound = within;
    next_to_bound.values[k] = std::exp(c.coordinate);
    const std::vector<ProfileRow> bound{next_to_bound};
    const ProfileInterval reaching = profile_intervals(rows, bound, space, {2.2}, 10, 5)[k];
    // farther, crossed between the grid's point at 0 (20) and it (11)
    EXPECT_NEAR(std::log(reaching.low), c.at_bound ? 0 : c.coordinate * 8.08 / 9, 1e-12)
        << c.coordinate;
    EXPECT_EQ(reaching.identified, c.identified) << c.coordinate;
  }
}

}  // namespace
}  // namespace settle
