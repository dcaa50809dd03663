#include "fit/search_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "fit/fit_space.h"
#include "support/test_support.h"

namespace settle {
namespace {

ModelParameters example() {
  ModelParameters p;
  p.lamda_ad = 0.3, p.lamda_bio = 0.28, p.rho1 = 0.947, p.rho2 = 0.96, p.biofilmed = 0.88;
  p.phi = 2.2, p.delta = 1, p.gamma = 0.5, p.cost = 0.7, p.meanx = 8, p.stdx = 0.8;
  p.sigma_ad = 1.3, p.adult_prop = 0.05, p.fitmodel = 20, p.real_N = 1000;
  return p;
}

TEST(FixedKeys, ListsOfFittedKeysOnly) {
  struct Case {
    const char* list;
    bool good;
    int fixed;  // how many keys the list fixes
  } cases[] = {{"cost", true, 1},       {"lamda_bio,cost,phi", true, 3},
               {"cost,cost", true, 1},  {"stdx", false, 0},
               {"cost,", false, 0},     {",cost", false, 0},
               {"cost, phi", false, 0}, {"Cost", false, 0}};
  for (const Case& c : cases) {
    FixedSet fixed{};
    EXPECT_EQ(parse_fixed_keys(c.list, fixed), c.good) << c.list;
    int count = 0;
    for (bool f : fixed) count += f ? 1 : 0;
    if (c.good) {
      EXPECT_EQ(count, c.fixed) << c.list;
    }
  }
}

TEST(SearchSpace, FixedParametersKeepTheirValuesAndTheFreeOnesFollowThePoint) {
  const ModelParameters start = example();
  FixedSet fixed{};
  parse_fixed_keys("lamda_ad,meanx", fixed);
  SearchSpace space;
  ASSERT_TRUE(make_search_space(start, default_fit_bounds(), fixed, true, space, nullptr));
  ASSERT_EQ(space.count, 8);
  std::vector<double> x(space.start.begin(), space.start.begin() + space.count);
  for (double& coordinate : x) coordinate += 0.5;
  ModelParameters p = start;
  p.lamda_ad = 0.123, p.meanx = 1;  // a point sets the fixed values back as well
  set_search_point(space, x.data(), p);
  EXPECT_EQ(p.lamda_ad, start.lamda_ad);
  EXPECT_EQ(p.meanx, start.meanx);
  EXPECT_EQ(p.stdx, 0.1 * start.meanx);
  EXPECT_NE(p.delta, start.delta);
  EXPECT_NEAR(p.delta, std::exp(0.5), 1e-6);  // delta 1 starts at coordinate 0
  EXPECT_EQ(p.sigma_ad, start.sigma_ad);
  EXPECT_EQ(p.fitmodel, start.fitmodel);
}

TEST(SearchSpace, StartOutsideItsBoundsIsRefusedOnlyWhenTheSearchIsBounded) {
  ModelParameters start = example();
  start.meanx = 25;
  SearchSpace space;
  std::FILE* err = std::tmpfile();
  EXPECT_FALSE(make_search_space(start, default_fit_bounds(), FixedSet{}, true, space, err));
  EXPECT_EQ(testing::contents_of(err),
            "Cannot fit meanx = 25: it must lie within its bounds, 0.1 to 20.\n");
  std::fclose(err);
  ASSERT_TRUE(make_search_space(start, default_fit_bounds(), FixedSet{}, false, space, nullptr));
  EXPECT_EQ(space.start[9], static_cast<float>(std::log(25.0)));  // where the simplex starts
  FixedSet fixed{};
  parse_fixed_keys("meanx", fixed);
  EXPECT_TRUE(make_search_space(start, default_fit_bounds(), fixed, true, space, nullptr));
}

TEST(FitBounds, FileReplacesEveryBound) {
  std::string folder = testing::make_temp_folder();
  std::string text = "# narrower\n";
  const char* keys[] = {"lamda_ad", "lamda_bio", "rho1", "rho2", "biofilmed"};
  for (const char* key : keys) text += std::string(key) + " 0.01\t0.99   # probabilities\n";
  text += "delta 0.1 5\ngamma 0.1 5\n\ncost 0.1 5\nphi 0.2 10\nmeanx 1 19\n";
  testing::write_file(folder + "/b.txt", text);
  FitBounds bounds = default_fit_bounds();
  ASSERT_TRUE(read_fit_bounds(folder + "/b.txt", bounds, stderr));
  for (int k = 1; k <= NFITTED; ++k) {
    const std::string name = fitted_key(k).name;
    EXPECT_EQ(bounds.lower[k], name == "meanx" ? 1
                               : name == "phi" ? 0.2
                               : k <= 5        ? 0.01
                                               : 0.1)
        << name;
    EXPECT_EQ(bounds.upper[k], name == "meanx" ? 19
                               : name == "phi" ? 10
                               : k <= 5        ? 0.99
                                               : 5)
        << name;
  }
}

}  // namespace
}  // namespace settle
