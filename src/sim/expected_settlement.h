#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/parameters.h"
#include "model/model_state.h"

namespace settle {

// The exact expectation of what a replicate cohort records, without random numbers. While a
// larva is unsettled its energy moves deterministically, so the cohort splits into intervals of
// initial energy whose larvae share one history of decision codes; the only randomness after the
// start is the encounter draw, whose band probabilities are those of the generator's words.

/// Expected numbers out of a cohort of NLARVAE settled by the end of a step, cumulative.
struct ExpectedRow {
  double settled = 0;
  double ona = 0;
  double onb = 0;
};

/// The working records of the exact curve, owned by the caller and kept between curves, so that
/// once its buffers have grown a curve allocates nothing. Its contents belong to the curve.
class ExpectedWorkspace {
 public:
  ExpectedWorkspace();
  ~ExpectedWorkspace();
  ExpectedWorkspace(ExpectedWorkspace&&) noexcept;
  ExpectedWorkspace& operator=(ExpectedWorkspace&&) noexcept;

  /// The bytes that its buffers have reserved.
  std::size_t bytes() const;

  struct Records;  // defined by the curve
  Records& records() { return *records_; }

 private:
  std::unique_ptr<Records> records_;
};

/// Rows 0..TMAX-1 of the curve, the rows that a replicate outside immortal mode records, and the
/// largest number of intervals alive at one step.
struct ExpectedCurve {
  std::array<ExpectedRow, TMAX> rows{};
  std::size_t most_intervals = 0;
};

/// Rows 0..TMAX-1 of the exact curve of `table` under `parameters`; immortal mode uses row 0 of
/// the table at every step.
void expected_curve(const DecisionTable& table, const ModelParameters& parameters,
                    ExpectedWorkspace& workspace, ExpectedCurve& curve);

/// Takes the rows of a curve as they are made.
class ExpectedRowSink {
 public:
  /// Row t, after step t; false ends the curve there.
  virtual bool take(std::int64_t t, const ExpectedRow& row) = 0;

  /// Whether take reads the rows' settled; a sink that does not is handed rows whose settled is 0,
  /// and spares the curve that sum.
  virtual bool reads_settled() const { return true; }

 protected:
  ~ExpectedRowSink() = default;
};

/// Where a curve may end before its last row.
enum class CurveEnd {
  AT_LAST_ROW,
  // after the first row at which fewer than 1e-9 larvae are expected unsettled among those that
  // can still settle under that row held at every step
  WHEN_NOTHING_CAN_SETTLE,
};

/// Steps the curve of `table` under `parameters` through rows 0..last_row (row 0 of the table at
/// every step in immortal mode) and hands each row to `sink`, ending earlier where `sink` or `end`
/// says so; returns the number of rows made.
std::int64_t expected_steps(const DecisionTable& table, const ModelParameters& parameters,
                            std::int64_t last_row, CurveEnd end, ExpectedWorkspace& workspace,
                            ExpectedRowSink& sink);

/// Probabilities that one encounter draw falls in each band, as the cohort compares it.
struct EncounterBands {
  double adult = 0;    // P(r < adult_prop)
  double biofilm = 0;  // P(adult_prop <= r < adult_prop + biofilm_prop)
};

/// The band probabilities of the uniform deviate against adult_prop and their sum, each in [0, 1].
EncounterBands encounter_bands(const ModelParameters& parameters);

/// The smaller tail of a normal distribution at a point: P(X > x) at or above the mean, P(X < x)
/// below it, so that each keeps its relative precision far out. The side is held apart from the
/// mass, which may underflow to 0 on either side.
struct NormalTail {
  double mass = 0;
  bool below_mean = false;
};

/// The smaller tail of normal(mean, sd), sd > 0, at x.
NormalTail normal_tail(double x, double mean, double sd);

/// P(a < X < b), a <= b, for X normal(mean, sd), sd > 0, computed on the side of the smaller tail.
double normal_mass(double a, double b, double mean, double sd);

}  // namespace settle
