#include "fit/search_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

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

// The ten default lines, with the line of `key` replaced by `line` (after `before`).
std::string bounds_with(const std::string& key, const std::string& line,
                        const std::string& before = "") {
  std::string text = before;
  for (int k = 1; k <= NFITTED; ++k) {
    const ParameterKey& fitted = fitted_key(k);
    char own[96];
    std::snprintf(own, sizeof own, "%s %.17g %.17g\n", fitted.name, default_fit_bounds().lower[k],
                  default_fit_bounds().upper[k]);
    text += key == fitted.name ? line + "\n" : own;
  }
  return text;
}

std::string bounds_message(const std::string& text, FitBounds& bounds) {
  std::FILE* stream = testing::stream_with(text);
  std::FILE* err = std::tmpfile();
  bool good = read_fit_bounds_stream(stream, "b.txt", bounds, err);
  std::string message = testing::contents_of(err);
  std::fclose(err);
  std::fclose(stream);
  return good ? "<read>" + message : message;
}

TEST(FitBounds, PlainDecimalBoundsAndNothingAfterThemButAComment) {
  const std::string comment_line = "# " + std::string(300, '0');
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a comment longer than any buffer", bounds_with("rho1", "rho1 0.1 0.9", comment_line + "\n"),
       "<read>"},
      {"a comment after the bounds, with or without a blank",
       bounds_with("rho1", "rho1 0.1 0.9#" + std::string(300, 'x')), "<read>"},
      {"a bounds line longer than any buffer",
       bounds_with("delta", "delta" + std::string(300, ' ') + "0.5 2"), "<read>"},
      {"hexadecimal", bounds_with("delta", "delta 0x1p-3 10"),
       "Bounds file b.txt, line 6: delta bound '0x1p-3' is not a decimal number.\n"},
      {"nan", bounds_with("delta", "delta nan 10"),
       "Bounds file b.txt, line 6: delta bound 'nan' is not a decimal number.\n"},
      {"inf", bounds_with("gamma", "gamma 0.1 inf"),
       "Bounds file b.txt, line 7: gamma bound 'inf' is not a decimal number.\n"},
      {"a number with a word stuck to it", bounds_with("gamma", "gamma 0.1 10x"),
       "Bounds file b.txt, line 7: gamma bound '10x' is not a decimal number.\n"},
      {"beyond the range of a double", bounds_with("gamma", "gamma 0.1 1e999"),
       "Bounds file b.txt, line 7: gamma bound '1e999' lies beyond the range of numbers.\n"},
      {"a third number and a word", bounds_with("delta", "delta 0.01 10 99 junk"),
       "Bounds file b.txt, line 6: delta has '99' after its two bounds; only a comment (#) may "
       "follow them.\n"},
      {"one number", bounds_with("phi", "phi 0.5"),
       "Bounds file b.txt, line 9: phi needs two numbers, lower and upper.\n"},
      {"a long word that is no key",
       bounds_with("phi", "phi 1 2", std::string(100, 'k') + " 1 2\n"),
       "Bounds file b.txt, line 1: '" + std::string(40, 'k') + "...' is not a fitted parameter.\n"},
      {"carriage returns", "\r\n" + bounds_with("meanx", "meanx 1 19\r"), "<read>"},
  };
  for (const Case& c : cases) {
    FitBounds bounds = default_fit_bounds();
    EXPECT_EQ(bounds_message(c.text, bounds), c.want) << c.name;
  }
}

}  // namespace
}  // namespace settle
