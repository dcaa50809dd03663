#include "numeric/simplex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace settle {
namespace {

using Point = std::vector<float>;

const float INF = std::numeric_limits<float>::infinity();

// A simplex of d + 1 rows in the minimiser's arrays, released with the fixture.
struct Simplex {
  int d;
  FloatMatrix vertices;
  FloatVector values;

  Simplex(const std::vector<Point>& rows, const std::vector<float>& start_values)
      : d(static_cast<int>(rows.size()) - 1),
        vertices(matrix(1, d + 1, 1, d)),
        values(vector(1, d + 1)) {
    for (int i = 1; i <= d + 1; ++i) {
      for (int j = 1; j <= d; ++j) vertices[i][j] = rows[i - 1][j - 1];
      values[i] = start_values[i - 1];
    }
  }
  Simplex(const Simplex&) = delete;
  Simplex& operator=(const Simplex&) = delete;
  ~Simplex() {
    release_matrix(vertices, 1, d + 1, 1, d);
    release_vector(values, 1, d + 1);
  }

  Point row(int i) const {
    Point p;
    for (int j = 1; j <= d; ++j) p.push_back(vertices[i][j]);
    return p;
  }
  std::vector<Point> rows() const {
    std::vector<Point> all;
    for (int i = 1; i <= d + 1; ++i) all.push_back(row(i));
    return all;
  }
  std::vector<float> all_values() const {
    std::vector<float> all;
    for (int i = 1; i <= d + 1; ++i) all.push_back(values[i]);
    return all;
  }
};

// An objective that records every point it is asked about and answers rule(call, point), the
// calls numbered from 1.
struct Recorder {
  std::function<double(std::size_t, const Point&)> rule;
  std::vector<Point> points;

  Objective objective(int d) {
    return [this, d](const FloatVector& p) {
      Point x;
      for (int j = 1; j <= d; ++j) x.push_back(p[j]);
      points.push_back(x);
      return rule(points.size(), x);
    };
  }
};

// Answers the scripted values for the first calls, then `after` for every later one.
std::function<double(std::size_t, const Point&)> scripted(std::vector<double> script,
                                                          double after) {
  return [script, after](std::size_t call, const Point&) {
    return call <= script.size() ? script[call - 1] : after;
  };
}

class ErrorStream {
 public:
  ErrorStream() : file_(std::tmpfile()) {}
  ErrorStream(const ErrorStream&) = delete;
  ErrorStream& operator=(const ErrorStream&) = delete;
  ~ErrorStream() { std::fclose(file_); }

  std::FILE* get() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    for (int ch = std::fgetc(file_); ch != EOF; ch = std::fgetc(file_))
      out += static_cast<char>(ch);
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string line;
    for (char ch : text()) {
      if (ch != '\n') {
        line += ch;
      } else {
        out.push_back(line);
        line.clear();
      }
    }
    return out;
  }

 private:
  std::FILE* file_;
};

struct Outcome {
  int result;
  int evaluations;
};

Outcome minimise(Simplex& s, float tolerance, Recorder& recorder, const ErrorStream& err) {
  int evaluations = -7;  // the minimiser must reset it
  const int result = simplex_minimise(s.vertices, s.values, s.d, tolerance, recorder.objective(s.d),
                                      evaluations, err.get());
  return {result, evaluations};
}

// The rows of the unit-free triangle most cases start from, with values making row 1 lowest,
// row 2 next-highest and row 3 highest.
const std::vector<Point> TRIANGLE = {{0, 0}, {4, 0}, {0, 4}};
const std::vector<float> RISING = {1, 2, 3};
const float JUST_ABOVE_ONE = std::nextafter(1.0f, 2.0f);
const float JUST_BELOW_THREE = std::nextafter(3.0f, 0.0f);

std::vector<Point> starting_rows(const Point& start, float step) {
  std::vector<Point> rows(start.size() + 1, start);
  for (std::size_t j = 0; j < start.size(); ++j) rows[j + 1][j] += step;
  return rows;
}

struct MinimumCase {
  const char* name;
  Point start;
  float step;
  std::function<double(const Point&)> f;
  Point minimum;
  float near;
  bool converges;  // false: a zero minimum keeps the relative spread large until the budget ends
};

const MinimumCase MINIMUM_CASES[] = {
    {"quadratic bowl",
     {0, 0, 0},
     1.0f,
     [](const Point& p) {
       return 1 + (p[0] - 1) * (p[0] - 1) + 2 * (p[1] + 2) * (p[1] + 2) +
              3 * (p[2] - 0.5) * (p[2] - 0.5);
     },
     {1, -2, 0.5f},
     2e-3f,
     true},
    {"Rosenbrock",
     {-1.2f, 1},
     0.5f,
     [](const Point& p) {
       const double a = p[1] - static_cast<double>(p[0]) * p[0];
       return 100 * a * a + (1 - p[0]) * (1 - p[0]);
     },
     {1, 1},
     1e-3f,
     true},
    {"Powell's quartic",
     {3, -1, 0, 1},
     1.0f,
     [](const Point& p) {
       return std::pow(p[0] + 10.0 * p[1], 2) + 5 * std::pow(p[2] - p[3], 2) +
              std::pow(p[1] - 2.0 * p[2], 4) + 10 * std::pow(p[0] - p[3], 4);
     },
     {0, 0, 0, 0},
     1e-3f,
     false},
};

TEST(SimplexMinimise, FindsKnownMinimaWithValuesTrueToTheirVertices) {
  for (const MinimumCase& c : MINIMUM_CASES) {
    SCOPED_TRACE(c.name);
    const std::vector<Point> rows = starting_rows(c.start, c.step);
    std::vector<float> values;
    for (const Point& r : rows) values.push_back(static_cast<float>(c.f(r)));
    Simplex s(rows, values);
    Recorder recorder{[&c](std::size_t, const Point& p) { return c.f(p); }, {}};
    ErrorStream err;
    const Outcome out = minimise(s, 1e-6f, recorder, err);

    if (c.converges) {
      EXPECT_EQ(out.result, 0);
    }
    EXPECT_EQ(out.evaluations, static_cast<int>(recorder.points.size()));
    EXPECT_LE(out.evaluations, SIMPLEX_BUDGET - 1 + 2 + s.d);
    int best = 1;
    for (int i = 1; i <= s.d + 1; ++i) {
      EXPECT_EQ(s.values[i], static_cast<float>(c.f(s.row(i)))) << "row " << i;
      if (s.values[i] < s.values[best]) best = i;
    }
    if (out.result == 0) {
      EXPECT_EQ(best, 1);
    }
    for (int j = 1; j <= s.d; ++j) EXPECT_NEAR(s.vertices[best][j], c.minimum[j - 1], c.near);
    EXPECT_FALSE(err.lines().empty());
  }
}

struct FirstMovesCase {
  const char* name;
  std::vector<float> values;
  std::vector<double> script;
  std::vector<Point> first_points;
};

// From TRIANGLE: the centroid of rows 1 and 2 is (2, 0), so the reflection of row 3 is (4, -4);
// its expansion is (6, -8), the contraction after it (3, -2), the contraction of row 3 itself
// (1, 2), and a shrink towards row 1 moves rows 2 and 3 to (2, 0) and (0, 2), from where row 3
// reflects to (2, -2).
const FirstMovesCase FIRST_MOVES_CASES[] = {
    {"reflection equal to the lowest value expands", RISING, {1}, {{4, -4}, {6, -8}}},
    {"reflection equal to the next-highest value contracts", RISING, {2}, {{4, -4}, {3, -2}}},
    {"reflection between lowest and next-highest is kept alone", RISING, {1.5}, {{4, -4}, {0, -4}}},
    {"contraction equal to the highest value shrinks and the centroid is recomputed",
     RISING,
     {5, 3, 2, 3},
     {{4, -4}, {1, 2}, {2, 0}, {0, 2}, {2, -2}}},
    {"contraction just below the highest value is kept",
     RISING,
     {5, JUST_BELOW_THREE},
     {{4, -4}, {1, 2}, {3, -2}}},
    {"equal first two values make row 2 the highest", {2, 2, 1}, {}, {{-4, 4}}},
    {"a later equal value does not displace the highest", {1, 3, 3}, {}, {{-4, 4}}},
    {"a greater first value makes row 1 the highest", {3, 1, 3}, {}, {{4, 4}}},
};

TEST(SimplexMinimise, ChoosesEachMoveByTheValuesOfTheLastOne) {
  for (const FirstMovesCase& c : FIRST_MOVES_CASES) {
    SCOPED_TRACE(c.name);
    Simplex s(TRIANGLE, c.values);
    Recorder recorder{scripted(c.script, JUST_ABOVE_ONE), {}};
    ErrorStream err;
    const Outcome out = minimise(s, 1e-6f, recorder, err);

    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.evaluations, static_cast<int>(recorder.points.size()));
    ASSERT_GE(recorder.points.size(), c.first_points.size());
    for (std::size_t k = 0; k < c.first_points.size(); ++k) {
      EXPECT_EQ(recorder.points[k], c.first_points[k]) << "call " << k + 1;
    }
  }
}

TEST(SimplexMinimise, ShrinkKeepsTheLowestVertexAndHalvesTheWayToIt) {
  // The shrunk vertices answer just above the lowest value, so the next iteration converges with
  // the simplex exactly as the shrink left it.
  Simplex s(TRIANGLE, RISING);
  Recorder recorder{scripted({5, 3}, JUST_ABOVE_ONE), {}};
  ErrorStream err;
  const Outcome out = minimise(s, 1e-6f, recorder, err);

  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.evaluations, 2 + s.d);
  EXPECT_EQ(s.rows(), (std::vector<Point>{{0, 0}, {2, 0}, {0, 2}}));
  EXPECT_EQ(s.all_values(), (std::vector<float>{1, JUST_ABOVE_ONE, JUST_ABOVE_ONE}));
  EXPECT_EQ(err.lines().size(), 2u);
}

struct ConvergedCase {
  const char* name;
  std::vector<float> values;
  float tolerance;
  const char* line;
  std::vector<float> final_values;
};

// Converged on entry, so the only change is the exchange of the lowest row into row 1.
const ConvergedCase CONVERGED_CASES[] = {
    {"all values equal: the last row counts as lowest",
     {5, 5, 5},
     1e-6f,
     "0.000000 5.000000 5.000000",
     {5, 5, 5}},
    {"all values zero count as equal", {0, 0, 0}, 1e-6f, "0.000000 0.000000 0.000000", {0, 0, 0}},
    {"two lowest values: the later one counts",
     {1, 3, 1},
     1.5f,
     "1.000000 3.000000 1.000000",
     {1, 3, 1}},
};

TEST(SimplexMinimise, ConvergedOnEntryMovesTheLastLowestRowFirstWithoutEvaluating) {
  for (const ConvergedCase& c : CONVERGED_CASES) {
    SCOPED_TRACE(c.name);
    Simplex s(TRIANGLE, c.values);
    Recorder recorder{scripted({}, 0), {}};
    ErrorStream err;
    const Outcome out = minimise(s, c.tolerance, recorder, err);

    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.evaluations, 0);
    EXPECT_TRUE(recorder.points.empty());
    EXPECT_EQ(s.rows(), (std::vector<Point>{TRIANGLE[2], TRIANGLE[1], TRIANGLE[0]}));
    EXPECT_EQ(s.all_values(), c.final_values);
    EXPECT_EQ(err.text(), std::string(c.line) + "\n");
  }
}

TEST(SimplexMinimise, SpentBudgetReturnsOneAndLeavesTheRowsInTheirOrder) {
  // Equal values never pass a zero tolerance, and each iteration reflects and expands without a
  // change: 250 iterations of two evaluations, then the one that finds the budget spent. Row 3
  // would count as lowest, yet nothing is exchanged.
  Simplex s(TRIANGLE, {7, 7, 7});
  Recorder recorder{scripted({}, 7), {}};
  ErrorStream err;
  const Outcome out = minimise(s, 0.0f, recorder, err);

  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.evaluations, SIMPLEX_BUDGET);
  EXPECT_EQ(recorder.points.size(), 500u);
  EXPECT_EQ(s.rows(), TRIANGLE);
  const std::vector<std::string> lines = err.lines();
  ASSERT_EQ(lines.size(), 251u);
  EXPECT_EQ(lines.back(), "0.000000 7.000000 7.000000");
}

TEST(SimplexMinimise, IterationBegunAt499RunsInFull) {
  // One plain reflection (1 evaluation), then shrinks of 2 + 4 evaluations each: 1 + 6 * 83 = 499
  // starts one more shrink, which ends at the most the minimiser may make.
  Simplex s({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
            {1, 2, 3, 4, 5});
  Recorder recorder{scripted({1.5}, 100), {}};
  ErrorStream err;
  const Outcome out = minimise(s, 1e-6f, recorder, err);

  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.evaluations, 499 + 2 + 4);
  EXPECT_EQ(recorder.points.size(), 505u);
}

TEST(SimplexMinimise, ConvergenceIsTestedBeforeTheBudget) {
  // Shrinks of 4 evaluations each reach exactly 500; the last one brings every value to 1.
  Simplex s(TRIANGLE, RISING);
  Recorder recorder{[](std::size_t call, const Point&) { return call <= 498 ? 100.0 : 1.0; }, {}};
  ErrorStream err;
  const Outcome out = minimise(s, 1e-6f, recorder, err);

  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.evaluations, 500);
  EXPECT_EQ(err.lines().back(), "0.000000 1.000000 1.000000");
}

TEST(SimplexMinimise, InfiniteValueIsNeverConverged) {
  // Any finite spread is at most 2, so this tolerance converges as soon as every value is finite.
  Simplex s(TRIANGLE, {1, INF, 2});
  Recorder recorder{[](std::size_t, const Point& p) { return 1.5 + p[0] * p[0] + p[1] * p[1]; },
                    {}};
  ErrorStream err;
  const Outcome out = minimise(s, 10.0f, recorder, err);

  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.evaluations, static_cast<int>(recorder.points.size()));
  const std::vector<std::string> lines = err.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "inf inf 1.000000");
}

TEST(SimplexMinimise, AllInfiniteValuesRunToTheBudget) {
  Simplex s(TRIANGLE, {INF, INF, INF});
  Recorder recorder{scripted({}, INF), {}};
  ErrorStream err;
  const Outcome out = minimise(s, std::numeric_limits<float>::max(), recorder, err);

  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.evaluations, SIMPLEX_BUDGET);
  EXPECT_EQ(err.lines().front(), "inf inf inf");
}

struct TryCase {
  const char* name;
  float factor;
  double answer;
  Point point;
  bool replaces;
};

// Row 3 is the highest at value 3; the others' centroid is (2, 0).
const TryCase TRY_CASES[] = {
    {"reflection, lower: replaces", -1.0f, 2.5, {4, -4}, true},
    {"contraction, equal: kept out", 0.5f, 3.0, {1, 2}, false},
    {"expansion, lower: replaces", 2.0f, 0.5, {-2, 8}, true},
};

TEST(SimplexTry, EvaluatesOnTheLineThroughTheCentroidAndReplacesOnlyWhenLower) {
  for (const TryCase& c : TRY_CASES) {
    SCOPED_TRACE(c.name);
    Simplex s(TRIANGLE, RISING);
    FloatVector sums = vector(1, 2);
    sums[1] = 4;
    sums[2] = 4;
    Recorder recorder{scripted({c.answer}, 0), {}};
    const float got =
        simplex_try(s.vertices, s.values, sums, 2, recorder.objective(2), 3, c.factor);

    EXPECT_EQ(got, static_cast<float>(c.answer));
    EXPECT_EQ(recorder.points, std::vector<Point>{c.point});
    const Point want_row3 = c.replaces ? c.point : TRIANGLE[2];
    EXPECT_EQ(s.row(3), want_row3);
    EXPECT_EQ(s.values[3], c.replaces ? got : 3.0f);
    EXPECT_EQ(sums[1], 4 + want_row3[0]);
    EXPECT_EQ(sums[2], want_row3[1]);
    release_vector(sums, 1, 2);
  }
}

}  // namespace
}  // namespace settle
