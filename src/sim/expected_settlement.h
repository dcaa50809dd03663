#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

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

/// The smaller tail of a normal distribution at a point: P(X > x) at or above the mean, P(X < x)
/// below it, so that each keeps its relative precision far out. The side is held apart from the
/// mass, which may underflow to 0 on either side.
struct NormalTail {
  double mass = 0;
  bool below_mean = false;
};

/// Initial energies from start_low to start_high (equal for a point mass) that share one history;
/// made when the history begins, then only read.
struct StartSpan {
  double start_low = 0;
  double start_high = 0;
  double width = 0;  // start_high - start_low
  double mass = 0;   // probability of starting in the span
  // normal_tail of start_low and start_high: a cut needs only the tail of its boundary
  NormalTail tail_low;
  NormalTail tail_high;
};

/// The larvae of one start span as they are now. Small, since every step writes every interval
/// anew, while its span stays where it is.
struct EnergyInterval {
  double energy = 0;     // current energy of the larva that started at start_low
  double unsettled = 1;  // probability that a larva of the interval has not settled yet
  std::size_t span = 0;  // of ExpectedWorkspace::spans
};

/// Probabilities that one encounter draw falls in each band, as the cohort compares it.
struct EncounterBands {
  double adult = 0;    // P(r < adult_prop)
  double biofilm = 0;  // P(adult_prop <= r < adult_prop + biofilm_prop)
};

/// What a larva in one column does in a step: its energy change and its chance of settling on
/// each substrate.
struct ColumnRule {
  double increment;
  double adult;
  double biofilm;
  double settles;  // adult + biofilm
  double stays;    // 1 - settles
};

/// Columns 0..XCOLS-1 of a row and, last, every energy of XCOLS or more (no cell there).
constexpr int RULE_COLUMNS = XCOLS + 1;
using ColumnRules = std::array<ColumnRule, RULE_COLUMNS>;
using NextChanges = std::array<double, RULE_COLUMNS>;

/// The working records of the exact curve; kept between curves, so that once the interval buffers
/// have grown a curve allocates nothing.
struct ExpectedWorkspace {
  // The cohort's intervals are the first `count` of `intervals`; a step writes the next ones into
  // `next`, which it first makes room enough for every piece, and swaps the two.
  std::vector<EnergyInterval> intervals;
  std::vector<EnergyInterval> next;
  std::size_t count = 0;
  std::array<EnergyInterval, RULE_COLUMNS> pieces;  // of the interval that a step cuts
  std::vector<StartSpan> spans;  // the first span_count hold the spans of this curve so far
  std::size_t span_count = 0;
  EncounterBands bands;
  double normal_mean = 0;  // initial energies follow normal(mean, sd) clamped to [0, XMAX]
  double normal_sd = 0;
  ExpectedRow totals;  // after the steps taken so far
  std::int64_t steps = 0;
  // Larvae that can never settle again leave the intervals: those whose energies are all at or
  // above drop_above, and, with drop_below, those whose energies are all below 1. Their
  // unsettled mass stays in `stranded`.
  double drop_above = HUGE_VAL;
  bool drop_below = false;
  double stranded = 0;
  ColumnRules rules;          // of rules_row, under the parameters of the current curve
  NextChanges next_change{};  // the lowest boundary above each column where `rules` change
  DecisionRow rules_row{};
  bool rules_made = false;
  std::size_t most_intervals = 0;  // the largest number of intervals alive at one step
};

/// The curve over rows 0..TMAX-1, the rows that a replicate outside immortal mode records.
struct ExpectedCurve {
  std::array<ExpectedRow, TMAX> rows{};
  std::size_t most_intervals = 0;
};

/// The band probabilities of the uniform deviate against adult_prop and their sum, each in [0, 1].
EncounterBands encounter_bands(const ModelParameters& parameters);

/// The smaller tail of normal(mean, sd), sd > 0, at x.
NormalTail normal_tail(double x, double mean, double sd);

/// P(a < X < b), a <= b, from the tails of a and b.
double mass_between(const NormalTail& tail_a, const NormalTail& tail_b);

/// P(a < X < b) for X normal(mean, sd), sd > 0, computed on the side of the smaller tail.
double normal_mass(double a, double b, double mean, double sd);

/// Sets up the cohort at release: the point masses at 0 and XMAX and the density between them.
void start_expected(ExpectedWorkspace& workspace, const ModelParameters& parameters);

/// Lets the steps drop larvae that no row of `table` from `first_row` on can settle: above the
/// cells that hold no settling code, and below 1 when column 0 never settles. Immortal mode looks
/// at row 0 alone.
void set_dropping(ExpectedWorkspace& workspace, const DecisionTable& table,
                  const ModelParameters& parameters);

/// Takes one step of every interval under `row` and returns the cumulative row after it.
ExpectedRow step_expected(ExpectedWorkspace& workspace, const DecisionRow& row,
                          const ModelParameters& parameters);

/// The unsettled mass of the intervals that can still settle under `row` held at every step:
/// from the columns they occupy, a column whose code settles is reachable.
double settleable_mass(const ExpectedWorkspace& workspace, const DecisionRow& row,
                       const ModelParameters& parameters);

/// The row of `table` that step t reads: row 0 at every step in immortal mode.
const DecisionRow& row_of_step(const DecisionTable& table, const ModelParameters& parameters,
                               std::int64_t t);

/// Rows 0..TMAX-1 of the exact curve; immortal mode uses row 0 of the table at every step.
void expected_curve(const DecisionTable& table, const ModelParameters& parameters,
                    ExpectedWorkspace& workspace, ExpectedCurve& curve);

/// The last row that the curve file may hold: 59, or outside that the last row a replicate in
/// immortal mode may record (`immortal` when it is 1 or more, TMAX when it is negative).
std::int64_t expected_last_row(const ModelParameters& parameters);

/// Writes the header and one line per row; in immortal mode the rows end after the first row at
/// which fewer than 1e-9 larvae are expected unsettled that can still settle (settleable_mass),
/// or at expected_last_row.
void write_expected_file(std::FILE* stream, const DecisionTable& table,
                         const ModelParameters& parameters, ExpectedWorkspace& workspace);

}  // namespace settle
