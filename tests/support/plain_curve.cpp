/*
 * Computes cumulative expected settlement by carrying intervals of initial energy through a
 * decision table. The starting distribution becomes point masses at the ends of the energy range
 * plus at most one interval with density between them. At each step the intervals are cut where
 * neighbouring columns have different rules, their settled shares go into the step's sums, and
 * what is left moves by its rule's increment into the list for the next step. A separate function
 * scores such rows against observations with binomial log-likelihood terms.
 */
#include "support/plain_curve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "sim/cohort.h"

namespace settle::testing {
namespace {

// Holds the tail on x's own side of the mean, at most 0.5, because a tiny tail kept as 1 - mass
// would lose its digits.
struct Tail {
  double mass = 0;  // P(X > x) at or above the mean, P(X < x) below it
  bool below_mean = false;
};

Tail tail_at(double x, double mean, double sd) {
  const double z = (x - mean) / (sd * std::sqrt(2.0));
  if (z >= 0) return {0.5 * std::erfc(z), false};
  return {0.5 * std::erfc(-z), true};
}

// Needs a at or below b. Two tails on one side are subtracted directly; when the mean lies between
// them, both are taken from 1: tails 0.1 and 0.2 leave 0.7.
double mass_between(const Tail& a, const Tail& b) {
  if (a.below_mean && b.below_mean) return b.mass - a.mass;
  if (!a.below_mean && !b.below_mean) return a.mass - b.mass;
  return 1 - a.mass - b.mass;
}

struct Rule {
  double increment = 0;
  double adult = 0;
  double biofilm = 0;
  double settles = 0;
  double stays = 1;
};

bool is_settling_or_staying(int code) {
  return code == CODE_STAY || code == CODE_EITHER || code == CODE_ADULT_ONLY ||
         code == CODE_BIOFILM_ONLY;
}

// A code outside the four settling or staying ones, 0 included, settles nothing and moves the
// energy by delta - gamma.
Rule rule_of(int code, const ModelParameters& p, const EncounterBands& bands) {
  Rule rule;
  rule.increment = code == CODE_STAY ? p.delta - p.cost : p.delta - p.gamma;
  if (code == CODE_EITHER || code == CODE_ADULT_ONLY) rule.adult = bands.adult;
  if (code == CODE_EITHER || code == CODE_BIOFILM_ONLY) rule.biofilm = bands.biofilm;
  rule.settles = rule.adult + rule.biofilm;
  rule.stays = 1 - rule.settles;
  return rule;
}

// Column c < XCOLS reads cell c of the row; column XCOLS stands for the energies off the table.
using Rules = std::array<Rule, XCOLS + 1>;

Rules rules_of(const DecisionRow& row, const ModelParameters& p, const EncounterBands& bands) {
  Rules rules;
  for (int c = 0; c < XCOLS; ++c) rules[c] = rule_of(row[c], p, bands);
  rules[XCOLS] = rule_of(0, p, bands);
  return rules;
}

// The settles and stays shares follow from adult and biofilm, so they need no comparison.
bool alike(const Rule& a, const Rule& b) {
  return a.increment == b.increment && a.adult == b.adult && a.biofilm == b.biofilm;
}

// The negated test sends NaN to column 0 along with energies below 1. Large energies are caught
// before the cast, which is undefined for values an int cannot hold. So 3.7 gives 3, and XCOLS or
// more gives XCOLS.
int column_of(double energy) {
  if (!(energy >= 1)) return 0;
  if (energy >= XCOLS) return XCOLS;
  return static_cast<int>(energy);
}

// low, high and the tails describe where the larvae started; energy is where the lowest one is
// now. All larvae of an interval move by the same increment, so width stays valid after a move.
struct Interval {
  double low = 0;  // initial energies low..high
  double high = 0;
  Tail tail_low;
  Tail tail_high;
  double mass = 0;
  double width = 0;
  double energy = 0;  // now, of the larva that started at low
  double unsettled = 1;
};

// Larvae that no row can settle any more leave the curve, and so do intervals whose mass times
// unsettled share is 0.
struct Dropping {
  double above = HUGE_VAL;
  bool below = false;
};

// Finds the energies from which no later row can settle a larva. If the highest settling or
// staying code above XMAX is in column 24, quiet_from is 25: from there on the increment is delta
// - gamma, and if that is not negative the larva never comes back down. The floor works the same
// way for column 0 with an increment that is not positive.
Dropping dropping_of(const DecisionTable& table, const ModelParameters& p) {
  const int rows = p.immortal != 0 ? 1 : TMAX;
  int quiet_from = XMAX + 1;
  bool floor_quiet = true;
  for (int t = 0; t < rows; ++t) {
    for (int x = XMAX + 1; x < XCOLS; ++x) {
      if (is_settling_or_staying(table[t][x])) quiet_from = std::max(quiet_from, x + 1);
    }
    floor_quiet = floor_quiet && !is_settling_or_staying(table[t][0]);
  }
  const double climb = p.delta - p.gamma;
  Dropping drop;
  drop.above = climb >= 0 ? quiet_from : HUGE_VAL;
  drop.below = floor_quiet && climb <= 0;
  return drop;
}

// An interval with width may reach exactly 1, since a single energy carries no mass there; a point
// mass at 1 already reads column 1.
bool all_below_1(const Interval& in) {
  return in.width > 0 ? !(in.energy + in.width > 1) : !(in.energy >= 1);
}

struct Start {
  std::vector<Interval> intervals;
  double mean = 0;
  double sd = 0;
};

void add(Start& start, double low, double high, double mass, Tail tail_low, Tail tail_high) {
  Interval in;
  in.low = low, in.high = high, in.tail_low = tail_low, in.tail_high = tail_high;
  in.mass = mass, in.width = high - low, in.energy = low;
  start.intervals.push_back(in);
}

// The empty tails are never read: a point has no width, so pieces_of finds no boundary below its
// top and returns it whole.
void add_point(Start& start, double energy, double mass) {
  if (mass > 0) add(start, energy, energy, mass, {}, {});
}

// Initial energies are held within 0..XMAX, so the mass beyond either end gathers in a point
// there. Unusable or infinite means and spreads are settled first, because tail_at divides by the
// spread; an infinite spread with a mean other than minus infinity puts half at each end.
Start start_of(const ModelParameters& p) {
  Start start;
  const double mean = p.meanx;
  const double sd = std::fabs(p.stdx);
  if (std::isnan(mean) || std::isnan(sd)) {
    add_point(start, 0, 1);
  } else if (sd == 0 || (std::isinf(mean) && std::isfinite(sd))) {
    add_point(start, clamp_energy(mean, 0, XMAX), 1);
  } else if (std::isinf(sd)) {
    if (mean == -std::numeric_limits<double>::infinity()) {
      add_point(start, 0, 1);
    } else {
      add_point(start, 0, 0.5);
      add_point(start, XMAX, 0.5);
    }
  } else {
    start.mean = mean, start.sd = sd;
    const Tail at_0 = tail_at(0, mean, sd);
    const Tail at_20 = tail_at(XMAX, mean, sd);
    add_point(start, 0, at_0.below_mean ? at_0.mass : 1 - at_0.mass);
    const double density = mass_between(at_0, at_20);
    if (density > 0) add(start, 0, XMAX, density, at_0, at_20);
    add_point(start, XMAX, at_20.below_mean ? 1 - at_20.mass : at_20.mass);
  }
  return start;
}

// The interval whole, or its pieces at each boundary below its top where the rules change.
std::vector<Interval> pieces_of(const Interval& whole, const Rules& rules, double mean, double sd) {
  std::vector<Interval> pieces;
  const double top = whole.energy + whole.width;
  Interval piece = whole;
  // With energy 2.5 and width 2 the top is 4.5, so boundaries 3 and 4 are tried. If just columns 3
  // and 4 differ, the cut falls at energy 4, which is initial energy low + 1.5.
  for (int n = column_of(whole.energy) + 1; n <= XCOLS && n < top; ++n) {
    if (alike(rules[n - 1], rules[n])) continue;
    const double shifted = whole.low + (n - whole.energy);
    // Rounding in the shift could pass the interval's top, which would give the last piece a
    // negative width.
    const double boundary = shifted < whole.high ? shifted : whole.high;
    const Tail tail = tail_at(boundary, mean, sd);
    piece.high = boundary, piece.tail_high = tail;
    piece.mass = mass_between(piece.tail_low, tail);
    piece.width = boundary - piece.low;
    pieces.push_back(piece);
    // The energy is set to n itself, so that column_of reads the new column whatever rounding the
    // boundary took.
    piece.low = boundary, piece.tail_low = tail, piece.energy = n;
  }
  if (pieces.empty()) return {whole};
  piece.high = whole.high, piece.tail_high = whole.tail_high;
  piece.mass = mass_between(piece.tail_low, piece.tail_high);
  piece.width = whole.high - piece.low;
  pieces.push_back(piece);
  return pieces;
}

}  // namespace

PlainCurve plain_curve(const DecisionTable& table, const ModelParameters& p, int rows) {
  const EncounterBands bands = encounter_bands(p);
  const Dropping drop = dropping_of(table, p);
  Start start = start_of(p);
  std::vector<Interval> intervals = std::move(start.intervals);
  PlainCurve curve;
  curve.most_intervals = intervals.size();
  ExpectedRow totals;
  for (int t = 0; t < rows; ++t) {
    const Rules rules = rules_of(table[p.immortal != 0 || t >= TMAX ? 0 : t], p, bands);
    ExpectedRow gained;
    std::vector<Interval> next;
    for (const Interval& whole : intervals) {
      for (Interval piece : pieces_of(whole, rules, start.mean, start.sd)) {
        // The rule at the piece's low end holds for all of it, because pieces_of cut wherever the
        // rules differ.
        const Rule& rule = rules[column_of(piece.energy)];
        const double alive = piece.mass * piece.unsettled;
        gained.ona += alive * rule.adult;
        gained.onb += alive * rule.biofilm;
        gained.settled += alive * rule.settles;
        const double still = piece.unsettled * rule.stays;
        piece.energy = piece.energy + rule.increment;
        piece.unsettled = still;
        // Written as a negation so that a NaN share is dropped too.
        if (!(piece.mass * still > 0) || piece.energy >= drop.above) continue;
        if (drop.below && all_below_1(piece)) continue;
        next.push_back(piece);
      }
    }
    intervals = std::move(next);
    curve.most_intervals = std::max(curve.most_intervals, intervals.size());
    // The step's shares are summed before scaling, and totals carry over, so a row counts all
    // larvae settled up to that step.
    totals.settled += NLARVAE * gained.settled;
    totals.ona += NLARVAE * gained.ona;
    totals.onb += NLARVAE * gained.onb;
    curve.rows.push_back(totals);
  }
  return curve;
}

double plain_exact_score(const std::vector<ExpectedRow>& rows, const Observations& observations,
                         int real_N) {
  const double n = real_N;
  auto pair = [n](double p, double observed) {
    const double w = n * observed;
    const double w_not = n * (1 - observed);
    // Without the zero checks, log(0) times a zero weight would turn the sum into NaN.
    return (w == 0 ? 0 : std::log(p) * w) + (w_not == 0 ? 0 : std::log(1 - p) * w_not);
  };
  double total = 0;
  for (int r = 0; r < NOBS; ++r) {
    // Reads every second row, so rows must hold at least 2 * NOBS - 1 entries.
    total += pair(rows[2 * r].ona / NLARVAE, observations.obs_adult[r]);
    total += pair(rows[2 * r].onb / NLARVAE, observations.obs_bio[r]);
  }
  // Subtracting from 0.0 gives +0 for a zero total, where a plain minus sign would give -0.
  return 0.0 - total;
}

}  // namespace settle::testing
