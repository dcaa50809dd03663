/*
 * Tests the step between model parameters and the coordinates a search moves in, and the text that
 * sets it up. A list of names marks parameters as fixed; these marks, the bounds and a start make
 * a search space, which then turns a point back into parameters. The tests follow that path with
 * and without bounds, checking that fixed values hold and that bounded values stay inside the box
 * exactly. The rest feed bounds files to the reader and compare the bounds or the precise message
 * that comes back.
 */
#include "fit/search_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fit/fit_space.h"
#include "support/test_support.h"

namespace settle {
namespace {

// A start for the tests to alter. delta is 1, so its log coordinate is 0, and stdx is a tenth of
// meanx, the ratio that setting a search point keeps.
ModelParameters example() {
  ModelParameters p;
  p.lamda_ad = 0.3, p.lamda_bio = 0.28, p.rho1 = 0.947, p.rho2 = 0.96, p.biofilmed = 0.88;
  p.phi = 2.2, p.delta = 1, p.gamma = 0.5, p.cost = 0.7, p.meanx = 8, p.stdx = 0.8;
  p.sigma_ad = 1.3, p.adult_prop = 0.05, p.fitmodel = 20, p.real_N = 1000;
  return p;
}

// Names must match exactly: a capital, a blank after the comma or an empty item refuses the list,
// and so does stdx, which is not a fitted key. A repeated key is accepted and counts once.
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
    // The count is compared for accepted lists alone; what a refused list leaves in the set is not
    // laid down here.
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
  // Ten fitted keys less the two fixed ones.
  ASSERT_EQ(space.count, 8);
  // Only the first space.count entries of start belong to free parameters. Moving each by 0.5
  // takes delta from exp(0) = 1 to exp(0.5), about 1.649, so a value that was not written back
  // shows up.
  std::vector<double> x(space.start.begin(), space.start.begin() + space.count);
  for (double& coordinate : x) coordinate += 0.5;
  ModelParameters p = start;
  p.lamda_ad = 0.123, p.meanx = 1;  // a point sets the fixed values back as well
  set_search_point(space, x.data(), p);
  EXPECT_EQ(p.lamda_ad, start.lamda_ad);
  EXPECT_EQ(p.meanx, start.meanx);
  // stdx has no coordinate of its own and follows meanx. It must come from the fixed 8, giving
  // 0.8, and not from the 1 that p held before the call, which would give 0.1.
  EXPECT_EQ(p.stdx, 0.1 * start.meanx);
  EXPECT_NE(p.delta, start.delta);
  EXPECT_NEAR(p.delta, std::exp(0.5), 1e-6);  // delta 1 starts at coordinate 0
  // These two are not fitted, so setting a point leaves them alone.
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
  // With nothing fixed, the ten fitted keys take places 0 to 9 in key order, and meanx is the
  // last. The start is kept in float precision, so the expected logarithm is rounded the same way;
  // the unrounded double would not compare equal.
  EXPECT_EQ(space.start[9], static_cast<float>(std::log(25.0)));  // where the simplex starts
  FixedSet fixed{};
  // A fixed parameter is not searched, so its value of 25 may lie outside the bounds even when the
  // search is bounded.
  parse_fixed_keys("meanx", fixed);
  EXPECT_TRUE(make_search_space(start, default_fit_bounds(), fixed, true, space, nullptr));
}

// A bounded search's points never leave the bounds in the parameters' own units, although the
// maps to and from the fit scale round (exp(log(10)) is 10.000000000000002): at a side of the box
// the value is the bound itself, so a fitted file at a bound fits again with the same bounds.
TEST(SearchSpace, PointsOfABoundedSearchStayWithinTheBoundsInTheirOwnUnits) {
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> share(0, 1);
  for (int trial = 0; trial < 2000; ++trial) {
    FitBounds bounds = default_fit_bounds();
    // Trial 0 keeps the default bounds; later trials draw their own for each key.
    if (trial > 0) {
      for (int k = 1; k <= NFITTED; ++k) {
        // Probabilities are drawn evenly between 0 and 1, other values evenly in the logarithm
        // from 0.001 to 100: a share of 0.5 gives about 0.316. Small and large bounds thus come up
        // equally often.
        double a = fitted_key(k).fit_scale == FitScale::PROBABILITY
                       ? share(random)
                       : std::exp(std::log(1e-3) + share(random) * std::log(1e5));
        double b = fitted_key(k).fit_scale == FitScale::PROBABILITY
                       ? share(random)
                       : std::exp(std::log(1e-3) + share(random) * std::log(1e5));
        // Equal draws would leave no width and a zero has no finite logarithm, so such a key keeps
        // its default bounds.
        if (a == b || a == 0 || b == 0) continue;
        bounds.lower[k] = std::fmin(a, b), bounds.upper[k] = std::fmax(a, b);
        if (trial % 3 == 0) {  // a bound of few decimals, as a person writes one
          // Rounding goes inward, 0.12345 up to 0.124 and 0.98765 down to 0.987. A narrow pair can
          // cross over, 0.0012 and 0.0018 becoming 0.002 and 0.001, and then the defaults come
          // back.
          bounds.lower[k] = std::ceil(bounds.lower[k] * 1000) / 1000;
          bounds.upper[k] = std::floor(bounds.upper[k] * 1000) / 1000;
          if (!(bounds.lower[k] < bounds.upper[k]) || bounds.lower[k] <= 0) {
            bounds.lower[k] = default_fit_bounds().lower[k];
            bounds.upper[k] = default_fit_bounds().upper[k];
          }
        }
      }
    }
    ModelParameters start = example();
    // Starting at the lower bounds also shows that a bounded search accepts a start lying exactly
    // on its bound.
    for (int k = 1; k <= NFITTED; ++k) start.*fitted_key(k).real_field = bounds.lower[k];
    SearchSpace space;
    ASSERT_TRUE(make_search_space(start, bounds, FixedSet{}, true, space, nullptr));
    // the sides of the box, points beyond them by a rounding or more, and points inside
    std::vector<double> x(space.count);
    // Sides 0 and 1 are the lower and upper corners, side 2 lies outside and side 3 inside. On
    // side 2 each coordinate goes its own way: one representable step below the lower side, or a
    // thousandth of the width above the upper.
    for (int side = 0; side < 4; ++side) {
      for (int i = 0; i < space.count; ++i) {
        const double width = space.upper[i] - space.lower[i];
        x[i] = side == 0   ? space.lower[i]
               : side == 1 ? space.upper[i]
               : side == 2 ? (share(random) < 0.5 ? std::nextafter(space.lower[i], -1e300)
                                                  : space.upper[i] + 1e-3 * width)
                           : space.lower[i] + share(random) * width;
      }
      ModelParameters p = start;
      set_search_point(space, x.data(), p);
      for (int i = 0; i < space.count; ++i) {
        const int k = space.coordinate[i];
        const ParameterKey& key = fitted_key(k);
        const double value = p.*key.real_field;
        EXPECT_GE(value, bounds.lower[k]) << key.name << " side " << side << " trial " << trial;
        EXPECT_LE(value, bounds.upper[k]) << key.name << " side " << side << " trial " << trial;
        // Asked of the coordinate and not of the side number, so this holds for the corners, for
        // points beyond them and for an inside draw that happens to land on an edge.
        if (x[i] <= space.lower[i]) {
          EXPECT_EQ(value, bounds.lower[k]) << key.name;
        }
        if (x[i] >= space.upper[i]) {
          EXPECT_EQ(value, bounds.upper[k]) << key.name;
        }
        if (side == 3) {
          // The tolerance is relative because the values range from thousandths to a hundred.
          EXPECT_NEAR(value, fitted_value_at(key, x[i]), 1e-12 * std::fabs(value)) << key.name;
        }
      }
      EXPECT_EQ(p.stdx, 0.1 * p.meanx);
    }
  }
}

// The simplex searches without bounds: its points go where its coordinates say.
TEST(SearchSpace, PointsOfAnUnboundedSearchAreNotHeldToTheBounds) {
  ModelParameters start = example();
  start.meanx = 25;
  SearchSpace space;
  ASSERT_TRUE(make_search_space(start, default_fit_bounds(), FixedSet{}, false, space, nullptr));
  std::vector<double> x(space.start.begin(), space.start.begin() + space.count);
  ModelParameters p = start;
  set_search_point(space, x.data(), p);
  // The start's float rounding limits the match: up to 1.2e-7 in the coordinate, which at 25
  // becomes about 3e-6 in meanx.
  EXPECT_NEAR(p.meanx, 25, 1e-5);
}

// The text mixes a comment line, comments after the numbers, tabs, blanks and an empty line, none
// of which may disturb the bounds read.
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
    // Keys 1 to 5 are the probabilities written by the loop above; delta, gamma and cost fall
    // through to the last value.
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
    // Seventeen significant digits bring back the same double when the line is read.
    std::snprintf(own, sizeof own, "%s %.17g %.17g\n", fitted.name, default_fit_bounds().lower[k],
                  default_fit_bounds().upper[k]);
    text += key == fitted.name ? line + "\n" : own;
  }
  return text;
}

// Reads the text as a bounds file called b.txt and returns what was written to err. The "<read>"
// in front marks success, so a silent failure cannot pass for one, and a message written despite
// success still shows.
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
  // A faulty text has one bad line, and `want` is the whole message, naming the line, the key and
  // the offending word; a word of 100 letters is quoted by its first 40. 1e999 is a well-formed
  // decimal but exceeds a double's largest value, about 1.8e308, so it has a message of its own.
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
      {"a byte-order mark before the first key",
       "\xEF\xBB\xBF" + bounds_with("meanx", "meanx 1 19"), "<read>"},
  };
  for (const Case& c : cases) {
    FitBounds bounds = default_fit_bounds();
    EXPECT_EQ(bounds_message(c.text, bounds), c.want) << c.name;
  }
}

}  // namespace
}  // namespace settle
