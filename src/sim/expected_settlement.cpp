#include "sim/expected_settlement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numeric/random_deviates.h"
#include "sim/cohort.h"
#include "sim/fast_cohort.h"

namespace settle {

namespace {

// Initial energies from start_low to start_high (equal for a point mass) that share one history;
// made when the history begins, then only read.
struct StartSpan {
  double start_low = 0;
  double start_high = 0;
  double width = 0;  // start_high - start_low
  double mass = 0;   // probability of starting in the span
  // normal_tail of start_low and start_high: a cut needs only the tail of its boundary
  NormalTail tail_low;
  NormalTail tail_high;
};

// The larvae of one start span as they are now. Small, since every step writes every interval
// anew, while its span stays where it is.
struct EnergyInterval {
  double energy = 0;     // current energy of the larva that started at start_low
  double unsettled = 1;  // probability that a larva of the interval has not settled yet
  std::size_t span = 0;  // of the workspace's spans
};

// What a larva in one column does in a step: its energy change and its chance of settling on
// each substrate.
struct ColumnRule {
  double increment;
  double adult;
  double biofilm;
  double settles;  // adult + biofilm
  double stays;    // 1 - settles
};

// Columns 0..XCOLS-1 of a row and, last, every energy of XCOLS or more (no cell there).
constexpr int RULE_COLUMNS = XCOLS + 1;
using ColumnRules = std::array<ColumnRule, RULE_COLUMNS>;
using NextChanges = std::array<double, RULE_COLUMNS>;

}  // namespace

struct ExpectedWorkspace::Records {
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

ExpectedWorkspace::ExpectedWorkspace() : records_(std::make_unique<Records>()) {}
ExpectedWorkspace::~ExpectedWorkspace() = default;
ExpectedWorkspace::ExpectedWorkspace(ExpectedWorkspace&&) noexcept = default;
ExpectedWorkspace& ExpectedWorkspace::operator=(ExpectedWorkspace&&) noexcept = default;

std::size_t ExpectedWorkspace::bytes() const {
  const Records& r = *records_;
  return r.intervals.capacity() * sizeof(EnergyInterval) +
         r.next.capacity() * sizeof(EnergyInterval) + r.spans.capacity() * sizeof(StartSpan);
}

namespace {

using Records = ExpectedWorkspace::Records;

// An encounter draw is one of the generator's words, uniformly, and its deviate is a
// non-decreasing function of the word.
constexpr double WORDS = GENERATOR_MODULUS - 1;
constexpr std::uint32_t PAST_LAST_WORD = GENERATOR_MODULUS;

// The share of the words below a band threshold.
double share_below(std::uint32_t threshold) {
  if (threshold <= 1) return 0;
  if (threshold > PAST_LAST_WORD) threshold = PAST_LAST_WORD;
  return (threshold - 1) / WORDS;
}

// What a code does to a larva, in five kinds; every number that is no code, and D and R, act as
// an unwritten cell: the larva pays delta - gamma and cannot settle.
enum RuleKind : std::uint8_t { QUIET, STAYS, SETTLES_EITHER, SETTLES_ADULT, SETTLES_BIOFILM };
constexpr int RULE_KINDS = 5;

// The kind of each code below 128, by table: a row's codes in branches cost a misprediction a
// column.
constexpr int TABLED_CODES = 128;
constexpr std::array<std::uint8_t, TABLED_CODES> KIND_OF_CODE = [] {
  std::array<std::uint8_t, TABLED_CODES> kind{};
  kind[CODE_STAY] = STAYS;
  kind[CODE_EITHER] = SETTLES_EITHER;
  kind[CODE_ADULT_ONLY] = SETTLES_ADULT;
  kind[CODE_BIOFILM_ONLY] = SETTLES_BIOFILM;
  return kind;
}();

RuleKind rule_kind(int code) {
  return code >= 0 && code < TABLED_CODES ? static_cast<RuleKind>(KIND_OF_CODE[code]) : QUIET;
}

ColumnRule rule_of_kind(int kind, const ModelParameters& p, const EncounterBands& bands) {
  ColumnRule rule;
  rule.increment = kind == STAYS ? p.delta - p.cost : p.delta - p.gamma;
  rule.adult = kind == SETTLES_EITHER || kind == SETTLES_ADULT ? bands.adult : 0;
  rule.biofilm = kind == SETTLES_EITHER || kind == SETTLES_BIOFILM ? bands.biofilm : 0;
  rule.settles = rule.adult + rule.biofilm;
  rule.stays = 1 - rule.settles;
  return rule;
}

void set_column_rules(ColumnRules& rules, const DecisionRow& row, const ModelParameters& p,
                      const EncounterBands& bands) {
  std::array<ColumnRule, RULE_KINDS> kinds;
  for (int k = 0; k < RULE_KINDS; ++k) kinds[k] = rule_of_kind(k, p, bands);
  for (int x = 0; x < XCOLS; ++x) rules[x] = kinds[rule_kind(row[x])];
  rules[XCOLS] = kinds[QUIET];
}

// Two columns whose larvae are treated alike need no boundary between them.
bool same_rule(const ColumnRule& a, const ColumnRule& b) {
  return a.increment == b.increment && a.adult == b.adult && a.biofilm == b.biofilm;
}

// For each column c, the lowest boundary n > c, n = 1..XCOLS, at which the rule changes, as an
// energy; HUGE_VAL when there is none. Alike is an equivalence among rules (a rule with a NaN
// increment is alike to none, not even itself), so a piece that begins in column c reads one rule
// up to the boundary next_change[c] and the rule of that column beyond it.
void set_next_changes(NextChanges& next_change, const ColumnRules& rules) {
  double next = HUGE_VAL;
  next_change[XCOLS] = next;
  for (int n = XCOLS; n >= 1; --n) {
    if (!same_rule(rules[n - 1], rules[n])) next = n;
    next_change[n - 1] = next;
  }
}

// decision_column, with XCOLS for the energies off the right of the table: NaN and energies
// below 1 read column 0.
int rule_column(double energy) {
  if (!(energy >= 1)) return 0;
  if (energy >= XCOLS) return XCOLS;
  return static_cast<int>(energy);  // truncation is the floor of a positive value
}

// The rule columns that energies from `low` to `high` read, lowest and highest.
void occupied_columns(double low, double high, int& first, int& last) {
  first = rule_column(low);
  last = rule_column(high);
  if (last < first) last = first;  // a NaN top reads column 0
}

// Grows a buffer to hold at least `need`; it never shrinks, so that after the first curves a step
// allocates nothing.
template <class Record>
void make_room(std::vector<Record>& buffer, std::size_t need) {
  if (buffer.size() < need) buffer.resize(std::max(need, 2 * buffer.size()));
}

double mass_between(const NormalTail& a, const NormalTail& b) {
  // both above the mean: Q(a) - Q(b); both below: P(X < b) - P(X < a); across it, 1 less both
  if (a.below_mean == b.below_mean) return a.below_mean ? b.mass - a.mass : a.mass - b.mass;
  return 1 - a.mass - b.mass;
}

void add_interval(Records& ws, const StartSpan& span, double energy) {
  ws.spans[ws.span_count] = span;
  ws.intervals[ws.count++] = {energy, 1, ws.span_count++};
}

void add_point(Records& ws, double energy, double mass) {
  if (mass > 0) add_interval(ws, {energy, energy, 0, mass, {}, {}}, energy);
}

// What every piece of a step reads, copied out of the workspace, and what the step has made so
// far, kept apart from it (docs/performance.md says why).
struct StepRules {
  const StartSpan* spans;
  const ColumnRule* rules;
  const double* next_change;
  double drop_above;
  bool drop_below;
};

struct StepTally {
  EnergyInterval* out;  // where the next interval that goes on is written
  ExpectedRow gained;
  double stranded;
};

// Whether every energy of a span whose lowest energy is now `low` lies below 1. A density's top
// end is not among its energies; a point's one energy is.
bool all_below_1(const StartSpan& span, double low) {
  const double top = low + span.width;
  return span.start_high > span.start_low ? !(top > 1) : !(low >= 1);
}

// One step of the larvae of an interval that all read one rule: what they settle, and what of
// them goes on.
[[gnu::always_inline]] inline void step_piece(const EnergyInterval& in, const ColumnRule& rule,
                                              const StepRules& r, StepTally& tally) {
  const StartSpan& span = r.spans[in.span];
  const double alive = span.mass * in.unsettled;
  tally.gained.ona += alive * rule.adult;
  tally.gained.onb += alive * rule.biofilm;
  tally.gained.settled += alive * rule.settles;
  const double still = in.unsettled * rule.stays;
  if (!(span.mass * still > 0)) return;
  const double next = in.energy + rule.increment;
  if (next >= r.drop_above || (r.drop_below && all_below_1(span, next))) {
    tally.stranded += span.mass * still;
    return;
  }
  *tally.out++ = {next, still, in.span};
}

// Cuts an interval of energies from in.energy to `top`, reading `column` at its bottom, at each
// boundary where the rule changes; writes the pieces, each with a span of its own and reading the
// column of its lowest energy, and returns their number, at most RULE_COLUMNS.
[[gnu::noinline]] int cut_interval(const EnergyInterval& in, int column, double top,
                                   const double* next_change, Records& ws) {
  const StartSpan whole = ws.spans[in.span];
  double low = whole.start_low;
  NormalTail tail_low = whole.tail_low;
  double energy = in.energy;
  int count = 0;
  auto add_piece = [&](double high, const NormalTail& tail_high) {
    ws.spans[ws.span_count] = {low,      high,     high - low, mass_between(tail_low, tail_high),
                               tail_low, tail_high};
    ws.pieces[count++] = {energy, in.unsettled, ws.span_count++};
  };
  for (double n = next_change[column]; n < top; n = next_change[column]) {
    const double shifted = whole.start_low + (n - in.energy);
    const double boundary = shifted < whole.start_high ? shifted : whole.start_high;
    const NormalTail tail = normal_tail(boundary, ws.normal_mean, ws.normal_sd);
    add_piece(boundary, tail);
    low = boundary;
    tail_low = tail;
    energy = n;
    column = static_cast<int>(n);
  }
  add_piece(whole.start_high, whole.tail_high);
  return count;
}

// Steps an interval whole, or in pieces where its energies cross a boundary that changes the
// rule. A point (width 0) crosses none, since the next change above its column lies above its
// energy; nor does an energy that is infinite or not a number, whose comparisons fail.
[[gnu::always_inline]] inline void step_interval(const EnergyInterval& in, Records& ws,
                                                 const StepRules& r, StepTally& tally) {
  const int column = rule_column(in.energy);
  const double top = in.energy + r.spans[in.span].width;
  if (r.next_change[column] < top) [[unlikely]] {
    const int count = cut_interval(in, column, top, r.next_change, ws);
    for (int k = 0; k < count; ++k) {
      const EnergyInterval& piece = ws.pieces[k];
      step_piece(piece, r.rules[rule_column(piece.energy)], r, tally);
    }
    return;
  }
  step_piece(in, r.rules[column], r, tally);
}

// For each rule column, whether a larva there can settle now or at some later step under the same
// rules. From column c the next energies lie in [c + increment, c + 1 + increment), so the
// columns reachable in one step are known, with column 0 standing for every energy below 1 and not
// a number, and column XCOLS for every energy of XCOLS or more.
std::array<bool, RULE_COLUMNS> columns_that_can_settle(const ColumnRules& rules) {
  std::array<int, RULE_COLUMNS> lowest_next{};
  std::array<int, RULE_COLUMNS> highest_next{};
  const double infinity = std::numeric_limits<double>::infinity();
  for (int c = 0; c < RULE_COLUMNS; ++c) {
    const double increment = rules[c].increment;
    if (!std::isfinite(increment)) {
      // an infinite or undefined change sends a larva off either end
      lowest_next[c] = 0;
      highest_next[c] = XCOLS;
      continue;
    }
    const double low = c == 0 ? -infinity : c + increment;
    const double high = c == XCOLS ? infinity : c + 1 + increment;
    occupied_columns(low, high, lowest_next[c], highest_next[c]);
    if (c == 0) lowest_next[c] = 0;  // energies that are not a number stay in column 0
  }
  std::array<bool, RULE_COLUMNS> can{};
  for (int c = 0; c < RULE_COLUMNS; ++c) can[c] = rules[c].adult + rules[c].biofilm > 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (int c = 0; c < RULE_COLUMNS; ++c) {
      if (can[c]) continue;
      for (int next = lowest_next[c]; next <= highest_next[c]; ++next) {
        if (!can[next]) continue;
        can[c] = changed = true;
        break;
      }
    }
  }
  return can;
}

// Fewer expected larvae than this that can still settle end a curve that may end so.
constexpr double NEGLIGIBLE_UNSETTLED = 1e-9;

// Lets the steps drop larvae that no row of `table` can settle: above the cells that hold no
// settling code, and below 1 when column 0 never settles. Immortal mode looks at row 0 alone.
void set_dropping(Records& ws, const DecisionTable& table, const ModelParameters& p) {
  const int rows = p.immortal != 0 ? 1 : TMAX;
  // Without a settling code or F in cells XMAX + 1 and up, a larva there pays delta - gamma each
  // step; with that not below 0 it stays up there. Energies of XCOLS or more read no cell at all.
  int quiet_from = XMAX + 1;
  for (int t = 0; t < rows; ++t) {
    // the model leaves those cells 0, a quiet code: a row of them all 0 is passed at one look
    int written = 0;
    for (int x = XMAX + 1; x < XCOLS; ++x) written |= table[t][x];
    if (written == 0) continue;
    for (int x = XMAX + 1; x < XCOLS; ++x) {
      if (rule_kind(table[t][x]) != QUIET && x + 1 > quiet_from) quiet_from = x + 1;
    }
  }
  const double climb = p.delta - p.gamma;
  ws.drop_above = climb >= 0 ? quiet_from : HUGE_VAL;
  // Below 1 every energy reads column 0; with its code quiet in every row and delta - gamma not
  // above 0, a larva there stays there.
  bool floor_quiet = true;
  for (int t = 0; t < rows; ++t) floor_quiet = floor_quiet && rule_kind(table[t][0]) == QUIET;
  ws.drop_below = floor_quiet && climb <= 0;
}

// Sets up the cohort at release: the point masses at 0 and XMAX and the density between them.
void start_expected(Records& ws, const ModelParameters& p) {
  make_room(ws.intervals, 3);  // the point masses at 0 and XMAX and the density between them
  make_room(ws.spans, 3);
  ws.count = 0;
  ws.span_count = 0;
  ws.drop_above = HUGE_VAL;
  ws.drop_below = false;
  ws.stranded = 0;
  ws.rules_made = false;  // the parameters are new
  ws.bands = encounter_bands(p);
  ws.totals = ExpectedRow{};
  ws.most_intervals = 0;
  const double mean = p.meanx;
  const double sd = std::fabs(p.stdx);
  // The cohort draws g * stdx + meanx and clamps it, a value that is not a number to 0; these are
  // the arithmetic's answers when the spread or the mean is not a finite number or the spread is 0.
  if (std::isnan(mean) || std::isnan(sd)) {
    add_point(ws, 0, 1);
  } else if (sd == 0 || (std::isinf(mean) && std::isfinite(sd))) {
    add_point(ws, clamp_energy(mean, 0, XMAX), 1);
  } else if (std::isinf(sd)) {
    // g above 0 sends a larva to one end and g below 0 to the other, or to infinity minus infinity
    if (mean == -std::numeric_limits<double>::infinity()) {
      add_point(ws, 0, 1);
    } else {
      add_point(ws, 0, 0.5);
      add_point(ws, XMAX, 0.5);
    }
  } else {
    ws.normal_mean = mean;
    ws.normal_sd = sd;
    const NormalTail at_0 = normal_tail(0, mean, sd);
    const NormalTail at_20 = normal_tail(XMAX, mean, sd);
    // everything at or below 0 is clamped to 0, everything at or above 20 to 20
    add_point(ws, 0, at_0.below_mean ? at_0.mass : 1 - at_0.mass);
    const double density = mass_between(at_0, at_20);
    if (density > 0) add_interval(ws, {0, XMAX, XMAX - 0, density, at_0, at_20}, 0);
    add_point(ws, XMAX, at_20.below_mean ? 1 - at_20.mass : at_20.mass);
  }
  ws.most_intervals = ws.count;
}

// Takes one step of every interval under `row` and returns the cumulative row after it.
ExpectedRow step_expected(Records& ws, const DecisionRow& row, const ModelParameters& p) {
  // Most rows of a solved table repeat the one before: their rules are already made.
  if (!ws.rules_made || row != ws.rules_row) {
    set_column_rules(ws.rules, row, p, ws.bands);
    set_next_changes(ws.next_change, ws.rules);
    ws.rules_row = row;
    ws.rules_made = true;
  }
  // each interval makes at most RULE_COLUMNS pieces, each with a span of its own
  make_room(ws.next, ws.count * RULE_COLUMNS);
  make_room(ws.spans, ws.span_count + ws.count * RULE_COLUMNS);
  StepTally tally{ws.next.data(), ExpectedRow{}, ws.stranded};
  const EnergyInterval* intervals = ws.intervals.data();
  const StepRules rules{ws.spans.data(), ws.rules.data(), ws.next_change.data(), ws.drop_above,
                        ws.drop_below};
  for (std::size_t i = 0; i < ws.count; ++i) step_interval(intervals[i], ws, rules, tally);
  ws.stranded = tally.stranded;
  ws.count = static_cast<std::size_t>(tally.out - ws.next.data());
  ws.intervals.swap(ws.next);
  if (ws.count > ws.most_intervals) ws.most_intervals = ws.count;
  ws.totals.settled += NLARVAE * tally.gained.settled;
  ws.totals.ona += NLARVAE * tally.gained.ona;
  ws.totals.onb += NLARVAE * tally.gained.onb;
  return ws.totals;
}

// The unsettled mass of the intervals that can still settle under `row` held at every step:
// from the columns they occupy, a column whose code settles is reachable.
double settleable_mass(const Records& ws, const DecisionRow& row, const ModelParameters& p) {
  ColumnRules rules;
  set_column_rules(rules, row, p, ws.bands);
  const std::array<bool, RULE_COLUMNS> can = columns_that_can_settle(rules);
  double mass = 0;
  for (std::size_t i = 0; i < ws.count; ++i) {
    const EnergyInterval& in = ws.intervals[i];
    const StartSpan& span = ws.spans[in.span];
    int first = 0;
    int last = 0;
    occupied_columns(in.energy, in.energy + span.width, first, last);
    for (int c = first; c <= last; ++c) {
      if (!can[c]) continue;
      mass += span.mass * in.unsettled;
      break;
    }
  }
  return mass;
}

// The row of `table` that step t reads: row 0 at every step in immortal mode.
const DecisionRow& row_of_step(const DecisionTable& table, const ModelParameters& p,
                               std::int64_t t) {
  return table[p.immortal != 0 || t >= TMAX ? 0 : t];
}

// Keeps rows 0..TMAX-1 in a curve.
class CurveRows final : public ExpectedRowSink {
 public:
  explicit CurveRows(ExpectedCurve& curve) : curve_(curve) {}
  bool take(std::int64_t t, const ExpectedRow& row) override {
    curve_.rows[static_cast<std::size_t>(t)] = row;
    return true;
  }

 private:
  ExpectedCurve& curve_;
};

}  // namespace

EncounterBands encounter_bands(const ModelParameters& p) {
  const std::uint32_t adult = band_threshold(p.adult_prop);
  const std::uint32_t either = band_threshold(p.adult_prop + p.biofilm_prop);
  EncounterBands bands;
  bands.adult = share_below(adult);
  // the biofilm band is empty when the sum's threshold lies below the adult one
  bands.biofilm = either > adult ? share_below(either) - bands.adult : 0;
  return bands;
}

NormalTail normal_tail(double x, double mean, double sd) {
  const double z = (x - mean) / (sd * std::sqrt(2.0));
  if (z >= 0) return {0.5 * std::erfc(z), false};
  return {0.5 * std::erfc(-z), true};
}

double normal_mass(double a, double b, double mean, double sd) {
  return mass_between(normal_tail(a, mean, sd), normal_tail(b, mean, sd));
}

std::int64_t expected_steps(const DecisionTable& table, const ModelParameters& p,
                            std::int64_t last_row, CurveEnd end, ExpectedWorkspace& workspace,
                            ExpectedRowSink& sink) {
  Records& ws = workspace.records();
  start_expected(ws, p);
  set_dropping(ws, table, p);
  for (std::int64_t t = 0; t <= last_row; ++t) {
    const DecisionRow& row = row_of_step(table, p, t);
    if (!sink.take(t, step_expected(ws, row, p))) return t + 1;
    if (end == CurveEnd::WHEN_NOTHING_CAN_SETTLE &&
        NLARVAE * settleable_mass(ws, row, p) < NEGLIGIBLE_UNSETTLED) {
      return t + 1;
    }
  }
  return last_row < 0 ? 0 : last_row + 1;
}

void expected_curve(const DecisionTable& table, const ModelParameters& p,
                    ExpectedWorkspace& workspace, ExpectedCurve& curve) {
  CurveRows rows(curve);
  expected_steps(table, p, TMAX - 1, CurveEnd::AT_LAST_ROW, workspace, rows);
  curve.most_intervals = workspace.records().most_intervals;
}

}  // namespace settle
