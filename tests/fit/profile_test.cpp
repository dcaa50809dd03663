#include "fit/profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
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

// Where no point scored (infinite, or the searches' stand-in for it), no value lies within the
// threshold of the best, and there is no interval to give.
TEST(ProfileIntervals, NoneWhereNothingScored) {
  const SearchSpace space = meanx_space();
  const int k = space.coordinate[0];
  const double inf = INFINITY;
  const double stand_in = STAND_IN_FOR_INFINITY;
  for (const std::vector<double>& objectives :
       {std::vector<double>{inf, inf, inf, inf, inf},
        std::vector<double>{stand_in, stand_in, inf, stand_in, stand_in}}) {
    const std::vector<ProfileRow> rows = rows_at(space, objectives);
    for (const double best : {inf, stand_in}) {
      EXPECT_FALSE(profile_intervals(rows, {}, space, {2}, best, 5)[k].known) << best;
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

namespace settle {
namespace {

// A function of the fit coordinates, with its own copy for each thread.
class Quadratic : public SearchFunction {
 public:
  Quadratic(std::vector<double> middle, std::vector<std::vector<double>> curvature)
      : middle_(std::move(middle)), curvature_(std::move(curvature)) {}
  double value(const double* x) override {
    double sum = 0;
    for (std::size_t a = 0; a < middle_.size(); ++a) {
      for (std::size_t b = 0; b < middle_.size(); ++b) {
        sum += 0.5 * (x[a] - middle_[a]) * curvature_[a][b] * (x[b] - middle_[b]);
      }
    }
    return sum;
  }

 private:
  std::vector<double> middle_;
  std::vector<std::vector<double>> curvature_;
};

// Three positive parameters, searched on coordinates -3 to 3.
SearchSpace three_space() {
  SearchSpace space;
  space.count = 3;
  const char* names[] = {"phi", "cost", "meanx"};
  for (int i = 0; i < 3; ++i) {
    space.coordinate[i] = fitted_key_named(names[i])->fit_coordinate;
    space.lower[i] = -3;
    space.upper[i] = 3;
  }
  return space;
}

ProfileSettings local_settings(int budget) {
  ProfileSettings settings;
  settings.phases = {{"local", "LN_SBPLX", budget, 1e-12, ""}};
  settings.from_others = {"local", "LN_SBPLX", budget, 1e-12, ""};
  settings.points = 13;
  settings.threads = 4;
  settings.seed = 5;
  return settings;
}

// The profile of a quadratic is known: held at a value of x_i, the others' minimum lies
// (x_i - m_i)^2 / (2 (A^-1)_ii) above the bottom, so the set within 1.92 ends at
// m_i -+ sqrt(3.84 (A^-1)_ii). Random quadratics, their correlations too, against that.
TEST(Profiles, OfRandomQuadraticsCrossTheLevelWhereTheAlgebraSays) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0, 1);
  const SearchSpace space = three_space();
  for (int trial = 0; trial < 12; ++trial) {
    // A = L L^T + a little, with a known inverse computed by Gauss-Jordan below
    std::vector<std::vector<double>> l(3, std::vector<double>(3, 0));
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b <= a; ++b) l[a][b] = a == b ? 1.5 + 2 * unit(random) : unit(random) - 0.5;
    }
    std::vector<std::vector<double>> curvature(3, std::vector<double>(3, 0));
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        for (int c = 0; c < 3; ++c) curvature[a][b] += l[a][c] * l[b][c];
      }
    }
    std::vector<std::vector<double>> inverse(3, std::vector<double>(6, 0));
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) inverse[a][b] = curvature[a][b];
      inverse[a][3 + a] = 1;
    }
    for (int p = 0; p < 3; ++p) {
      const double pivot = inverse[p][p];
      for (double& v : inverse[p]) v /= pivot;
      for (int r = 0; r < 3; ++r) {
        if (r == p) continue;
        const double factor = inverse[r][p];
        for (int c = 0; c < 6; ++c) inverse[r][c] -= factor * inverse[p][c];
      }
    }
    std::vector<double> middle{unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5};
    SearchFunctionMaker make = [&] { return std::make_unique<Quadratic>(middle, curvature); };
    PointArchive archive(3, {});
    const ProfileRun run = run_profiles(space, middle, 0, make, local_settings(3000), archive);
    ASSERT_EQ(run.end, TasksEnd::DONE);
    const auto intervals = profile_intervals(run.rows, {}, space, middle, 0, 13);
    for (int i = 0; i < 3; ++i) {
      const ParameterKey& key = fitted_key(space.coordinate[i]);
      const double half = std::sqrt(2 * PROFILE_THRESHOLD * inverse[i][3 + i]);
      const ProfileInterval& got = intervals[space.coordinate[i]];
      // linear between points an eighth of the spacing 0.5 apart: a small error on a parabola
      EXPECT_NEAR(fit_coordinate_of(key, got.low), middle[i] - half, 0.01) << trial << " " << i;
      EXPECT_NEAR(fit_coordinate_of(key, got.high), middle[i] + half, 0.01) << trial << " " << i;
      EXPECT_TRUE(got.identified);
    }
  }
}

// A narrow curved valley, x1 = x0^2 / 4 in a groove 0.02 wide, and a direction that does not
// act at all. Each point's search is short: from its neighbour's point in the groove it finds
// the groove's floor, from anywhere else it would not. The flat direction is not identified.
double groove(const double* x) {
  const double across = (x[1] - x[0] * x[0] / 4) / 0.02;
  return across * across + 2 * (x[0] - 0.5) * (x[0] - 0.5);
}

class Groove : public SearchFunction {
 public:
  double value(const double* x) override { return groove(x); }
};

TEST(Profiles, FollowTheirNeighboursAlongACurvedValleyAndReachTheBoundsOfAFlatDirection) {
  const SearchSpace space = three_space();
  SearchFunctionMaker make = [] { return std::make_unique<Groove>(); };
  PointArchive archive(3, {});
  const std::vector<double> answer{0.5, 0.0625, 0};
  const ProfileRun run = run_profiles(space, answer, 0, make, local_settings(60), archive);
  const int k0 = space.coordinate[0];
  for (const ProfileRow& row : run.rows) {
    if (row.coordinate != k0) continue;
    const double x0 = fit_coordinate_of(fitted_key(k0), row.held);
    // the groove's floor, 2 (x0 - 0.5)^2, to a small share of the valley's rise
    EXPECT_NEAR(row.objective, 2 * (x0 - 0.5) * (x0 - 0.5), 0.05) << x0;
  }
  const auto intervals = profile_intervals(run.rows, {}, space, answer, 0, 13);
  const ProfileInterval& x0 = intervals[k0];
  EXPECT_NEAR(fit_coordinate_of(fitted_key(k0), x0.low), 0.5 - std::sqrt(0.96), 0.02);
  EXPECT_NEAR(fit_coordinate_of(fitted_key(k0), x0.high), 0.5 + std::sqrt(0.96), 0.02);
  const ProfileInterval& flat = intervals[space.coordinate[2]];
  EXPECT_FALSE(flat.identified);
  EXPECT_NEAR(fit_coordinate_of(fitted_key(space.coordinate[2]), flat.low), -3, 1e-9);
  EXPECT_NEAR(fit_coordinate_of(fitted_key(space.coordinate[2]), flat.high), 3, 1e-9);
}

}  // namespace
}  // namespace settle

namespace settle {
namespace {

// A valley that bends away from the answer, x1 = 0.3 x0^2 with floor 0.1 x0^2, and beside it,
// for |x0| above 1.25, a shallower pit at x1 = 0 where the answer's x1 lies: held far from the
// answer, a local search from the answer's point stays in the pit (400 above the valley), one
// from the neighbouring profile point's end follows the valley.
class BendingValley : public SearchFunction {
 public:
  double value(const double* x) override {
    const double valley = square((x[1] - 0.3 * x[0] * x[0]) / 0.02);
    const double pit = (std::fabs(x[0]) < 1.25 ? 1e4 : 400) + square(x[1] / 0.02);
    return 0.1 * x[0] * x[0] + square(x[2]) + std::min(valley, pit);
  }

 private:
  static double square(double v) { return v * v; }
};

double bending_floor(double x0) {
  return 0.1 * x0 * x0;
}

// The rows of the held parameter 0, each against the valley's floor.
void expect_on_the_valley_floor(const SearchSpace& space, const ProfileRun& run) {
  const int k0 = space.coordinate[0];
  int rows = 0;
  for (const ProfileRow& row : run.rows) {
    if (row.coordinate != k0) continue;
    const double x0 = fit_coordinate_of(fitted_key(k0), row.held);
    EXPECT_NEAR(row.objective, bending_floor(x0), 0.05) << "held at " << x0;
    ++rows;
  }
  EXPECT_GE(rows, 7);
}

// Seven grid points, spacing 1: each side of the answer is one walk. The searches that start
// elsewhere than the walk's point (the sweeps, which run the first phase alone, and the searches
// from the archive's points) are too short to leave where they start, so only a walk that starts
// each point where its neighbour ended reaches the valley at the grid's ends.
TEST(Profiles, WalkEachPointFromWhereItsNeighbourEnded) {
  const SearchSpace space = three_space();
  SearchFunctionMaker make = [] { return std::make_unique<BendingValley>(); };
  ProfileSettings settings = local_settings(400);
  const SearchPhase glance{"local", "LN_SBPLX", 2, 1e-12, ""};
  settings.phases.insert(settings.phases.begin(), glance);
  settings.from_others = glance;
  settings.points = 7;
  PointArchive archive(3, {});
  const ProfileRun run = run_profiles(space, {0, 0, 0}, 0, make, settings, archive);
  ASSERT_EQ(run.end, TasksEnd::DONE);
  expect_on_the_valley_floor(space, run);
}

// Thirteen grid points, spacing 0.5: each side is cut into walks of PROFILE_SEGMENT_POINTS, and
// the outer walks begin at the answer's point, in the pit. The sweeps up and down the grid, each
// row searched from where its neighbour ended, carry the valley to them.
TEST(Profiles, SweepEachPointFromWhereItsNeighbourEnded) {
  const SearchSpace space = three_space();
  SearchFunctionMaker make = [] { return std::make_unique<BendingValley>(); };
  ProfileSettings settings = local_settings(400);
  settings.from_others = {"local", "LN_SBPLX", 2, 1e-12, ""};
  PointArchive archive(3, {});
  const ProfileRun run = run_profiles(space, {0, 0, 0}, 0, make, settings, archive);
  ASSERT_EQ(run.end, TasksEnd::DONE);
  expect_on_the_valley_floor(space, run);
}

}  // namespace
}  // namespace settle

namespace settle {
namespace {

// A valley along x0 at x1 = 1, x2 = 0, whose profile 0.5 x0^2 crosses the level near 1.96, and
// far from it a pit at x1 = -2, x2 = 2 that exists only for x0 within 0.3 of 2 and lies 0.5
// above the bottom there: no local search from the valley reaches it.
class HiddenPit : public SearchFunction {
 public:
  double value(const double* x) override {
    const double valley = 0.5 * x[0] * x[0] + 50 * ((x[1] - 1) * (x[1] - 1) + x[2] * x[2]);
    if (std::fabs(x[0] - 2) >= 0.3) return valley;
    const double pit = 0.5 + 50 * ((x[1] + 2) * (x[1] + 2) + (x[2] - 2) * (x[2] - 2));
    return std::min(valley, pit);
  }
};

// Four global starts, each with its polish, at each row near the level.
ProfileSettings thorough_settings() {
  ProfileSettings settings = local_settings(400);
  settings.thorough_starts = 4;
  settings.thorough = {{"global", "GN_CRS2_LM", 3000, 0, "", 20},
                       {"polish", "LN_SBPLX", 400, 1e-12, ""}};
  return settings;
}

// The profiles around the valley's bottom, (0, 1, 0), where the objective is 0.
ProfileRun profiles_from_the_valley(const SearchFunctionMaker& make,
                                    const ProfileSettings& settings) {
  PointArchive archive(3, {});
  return run_profiles(three_space(), {0, 1, 0}, 0, make, settings, archive);
}

ProfileInterval x0_interval(const ProfileRun& run) {
  const SearchSpace space = three_space();
  return profile_intervals(run.rows, {}, space, {0, 1, 0}, 0, 13)[space.coordinate[0]];
}

// x0's interval end in its fit coordinate.
double x0_end(double value) {
  return fit_coordinate_of(fitted_key(three_space().coordinate[0]), value);
}

// The grid row at x0 = 2 lies just above the level (2 against 1.92) in the valley: the rows
// near the level are searched again by global starts, which find the pit, and the interval
// takes it in; the row at 2.5, beyond the pit, stays in the valley.
TEST(Profiles, RowsNearTheLevelAreSearchedByGlobalStarts) {
  const SearchSpace space = three_space();
  const ProfileRun run =
      profiles_from_the_valley([] { return std::make_unique<HiddenPit>(); }, thorough_settings());
  ASSERT_EQ(run.end, TasksEnd::DONE);
  const int k0 = space.coordinate[0];
  auto row_at = [&](double x0) -> double {
    for (const ProfileRow& row : run.rows) {
      if (row.coordinate == k0 &&
          std::fabs(fit_coordinate_of(fitted_key(k0), row.held) - x0) < 1e-9) {
        return row.objective;
      }
    }
    return NAN;
  };
  EXPECT_NEAR(row_at(2), 0.5, 0.01);
  EXPECT_NEAR(row_at(2.5), 3.125, 0.01);
  EXPECT_GT(x0_end(x0_interval(run).high), 2.0);
}

// As HiddenPit, with a steeper valley (2 x0^2) and the pit only at the grid's upper bound,
// x0 = 3: the walk leaves the row there at 18, far above the level and the rows near it, and
// only a global search of that row finds the pit, which takes the interval to the bound.
class PitAtTheBound : public SearchFunction {
 public:
  double value(const double* x) override {
    const double valley = 2 * x[0] * x[0] + 50 * ((x[1] - 1) * (x[1] - 1) + x[2] * x[2]);
    if (x[0] < 2.9) return valley;
    const double pit = 0.5 + 50 * ((x[1] + 2) * (x[1] + 2) + (x[2] - 2) * (x[2] - 2));
    return std::min(valley, pit);
  }
};

TEST(Profiles, RowsAtTheBoundsAreSearchedByGlobalStartsHoweverHighTheWalkLeftThem) {
  const ProfileRun run = profiles_from_the_valley([] { return std::make_unique<PitAtTheBound>(); },
                                                  thorough_settings());
  ASSERT_EQ(run.end, TasksEnd::DONE);
  const ProfileInterval x0 = x0_interval(run);
  EXPECT_DOUBLE_EQ(x0_end(x0.high), 3.0);
  EXPECT_FALSE(x0.identified);
  // the lower bound's row has no pit: its global starts leave it in the valley
  EXPECT_NEAR(x0_end(x0.low), -std::sqrt(0.96), 0.1);
}

// With a budget (25 evaluations) too small to find the pit at the bound more than now and then,
// a row whose first starts do not agree gets more, a batch at a time, until two of them do.
TEST(Profiles, RowsWhoseStartsDisagreeGetMoreStarts) {
  ProfileSettings settings = local_settings(400);
  settings.thorough_starts = 2;
  settings.thorough_agreement = 0.05;
  settings.thorough = {{"global", "GN_CRS2_LM", 25, 0, "", 4}};
  auto high_end = [&settings](int batch, int most) {
    ProfileSettings s = settings;
    s.thorough_batch = batch;
    s.thorough_max_starts = most;
    const ProfileRun run =
        profiles_from_the_valley([] { return std::make_unique<PitAtTheBound>(); }, s);
    EXPECT_EQ(run.end, TasksEnd::DONE);
    return x0_end(x0_interval(run).high);
  };
  // two starts alone miss the pit, so the fixture needs the batches that follow them
  EXPECT_LT(high_end(0, 2), 2.0);
  EXPECT_DOUBLE_EQ(high_end(2, 40), 3.0);
}

}  // namespace
}  // namespace settle
