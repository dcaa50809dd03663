#include "sim/expected_settlement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/cohort.h"
#include "sim/fast_cohort.h"

namespace settle {

namespace {

// The generator's words run over 1..2^31 - 2, each once per period: an encounter draw is one of
// them, uniformly, and its deviate is a non-decreasing function of the word.
constexpr double WORDS = 2147483646.0;
constexpr std::uint32_t PAST_LAST_WORD = 2147483647;

// The share of the words below a band threshold.
double share_below(std::uint32_t threshold) {
  if (threshold <= 1) return 0;
  if (threshold > PAST_LAST_WORD) threshold = PAST_LAST_WORD;
  return (threshold - 1) / WORDS;
}

ColumnRule rule_of_code(int code, const ModelParameters& p, const EncounterBands& bands) {
  ColumnRule rule;
  rule.increment = code == CODE_STAY ? p.delta - p.cost : p.delta - p.gamma;
  rule.adult = code == CODE_EITHER || code == CODE_ADULT_ONLY ? bands.adult : 0;
  rule.biofilm = code == CODE_EITHER || code == CODE_BIOFILM_ONLY ? bands.biofilm : 0;
  rule.settles = rule.adult + rule.biofilm;
  rule.stays = 1 - rule.settles;
  return rule;
}

// Codes of the five kinds of rule, and of each code below 128 its kind, by table: a row's codes
// in branches cost a misprediction a column. Every other code acts as 0 does.
constexpr int KIND_CODES[] = {0, CODE_STAY, CODE_EITHER, CODE_ADULT_ONLY, CODE_BIOFILM_ONLY};
constexpr int RULE_KINDS = 5;
constexpr int TABLED_CODES = 128;
constexpr std::array<std::uint8_t, TABLED_CODES> KIND_OF_CODE = [] {
  std::array<std::uint8_t, TABLED_CODES> kind{};
  for (std::uint8_t k = 1; k < RULE_KINDS; ++k) kind[KIND_CODES[k]] = k;
  return kind;
}();

int rule_kind(int code) {
  return code >= 0 && code < TABLED_CODES ? KIND_OF_CODE[code] : 0;
}

void set_column_rules(ColumnRules& rules, const DecisionRow& row, const ModelParameters& p,
                      const EncounterBands& bands) {
  std::array<ColumnRule, RULE_KINDS> kinds;
  for (int k = 0; k < RULE_KINDS; ++k) kinds[k] = rule_of_code(KIND_CODES[k], p, bands);
  for (int x = 0; x < XCOLS; ++x) rules[x] = kinds[rule_kind(row[x])];
  rules[XCOLS] = kinds[0];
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

void add_interval(ExpectedWorkspace& ws, const StartSpan& span, double energy) {
  ws.spans[ws.span_count] = span;
  ws.intervals[ws.count++] = {energy, 1, ws.span_count++};
}

void add_point(ExpectedWorkspace& ws, double energy, double mass) {
  if (mass > 0) add_interval(ws, {energy, energy, 0, mass, {}, {}}, energy);
}

// What every piece of a step reads, copied out of the workspace: the stores of the pieces that go
// on would otherwise make the compiler read each field again for every piece.
struct StepRules {
  const StartSpan* spans;
  const ColumnRule* rules;
  const double* next_change;
  double drop_above;
  bool drop_below;
};

// What a step has made so far. A local record, not the workspace's fields: the sums stay in
// registers, where in the workspace each addition would wait for the one before to reach memory.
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
// them goes on. Inlined by force: the call cost a fifth of a fitted curve's time.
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
// column of its lowest energy, and returns their number, at most RULE_COLUMNS. Out of line: its
// calls of erfc would otherwise make the compiler keep every step's sums in memory.
[[gnu::noinline]] int cut_interval(const EnergyInterval& in, int column, double top,
                                   const double* next_change, ExpectedWorkspace& ws) {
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
[[gnu::always_inline]] inline void step_interval(const EnergyInterval& in, ExpectedWorkspace& ws,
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

// A code under which a larva neither settles nor pays the cost of staying instead of gamma.
bool quiet_code(int code) {
  return code != CODE_EITHER && code != CODE_ADULT_ONLY && code != CODE_BIOFILM_ONLY &&
         code != CODE_STAY;
}

// Fewer expected larvae than this that can still settle end the curve in immortal mode.
constexpr double NEGLIGIBLE_UNSETTLED = 1e-9;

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

double mass_between(const NormalTail& a, const NormalTail& b) {
  // both above the mean: Q(a) - Q(b); both below: P(X < b) - P(X < a); across it, 1 less both
  if (a.below_mean == b.below_mean) return a.below_mean ? b.mass - a.mass : a.mass - b.mass;
  return 1 - a.mass - b.mass;
}

double normal_mass(double a, double b, double mean, double sd) {
  return mass_between(normal_tail(a, mean, sd), normal_tail(b, mean, sd));
}

void set_dropping(ExpectedWorkspace& ws, const DecisionTable& table, const ModelParameters& p) {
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
      if (!quiet_code(table[t][x]) && x + 1 > quiet_from) quiet_from = x + 1;
    }
  }
  const double climb = p.delta - p.gamma;
  ws.drop_above = climb >= 0 ? quiet_from : HUGE_VAL;
  // Below 1 every energy reads column 0; with its code quiet in every row and delta - gamma not
  // above 0, a larva there stays there.
  bool floor_quiet = true;
  for (int t = 0; t < rows; ++t) floor_quiet = floor_quiet && quiet_code(table[t][0]);
  ws.drop_below = floor_quiet && climb <= 0;
}

void start_expected(ExpectedWorkspace& ws, const ModelParameters& p) {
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
  ws.steps = 0;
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

ExpectedRow step_expected(ExpectedWorkspace& ws, const DecisionRow& row, const ModelParameters& p) {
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
  ++ws.steps;
  return ws.totals;
}

double settleable_mass(const ExpectedWorkspace& ws, const DecisionRow& row,
                       const ModelParameters& p) {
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

const DecisionRow& row_of_step(const DecisionTable& table, const ModelParameters& p,
                               std::int64_t t) {
  return table[p.immortal != 0 || t >= TMAX ? 0 : t];
}

void expected_curve(const DecisionTable& table, const ModelParameters& p, ExpectedWorkspace& ws,
                    ExpectedCurve& curve) {
  start_expected(ws, p);
  set_dropping(ws, table, p);
  for (int t = 0; t < TMAX; ++t) curve.rows[t] = step_expected(ws, row_of_step(table, p, t), p);
  curve.most_intervals = ws.most_intervals;
}

std::int64_t expected_last_row(const ModelParameters& p) {
  if (p.immortal == 0) return TMAX - 1;
  return p.immortal >= 1 ? p.immortal : TMAX;
}

void write_expected_file(std::FILE* stream, const DecisionTable& table, const ModelParameters& p,
                         ExpectedWorkspace& ws) {
  std::fputs("time settled ona onb\n", stream);
  start_expected(ws, p);
  set_dropping(ws, table, p);
  const std::int64_t last = expected_last_row(p);
  for (std::int64_t t = 0; t <= last; ++t) {
    const DecisionRow& row = row_of_step(table, p, t);
    const ExpectedRow r = step_expected(ws, row, p);
    std::fprintf(stream, "%d %.6f %.6f %.6f\n", static_cast<int>(t), r.settled, r.ona, r.onb);
    if (p.immortal == 0) continue;
    if (NLARVAE * settleable_mass(ws, row, p) < NEGLIGIBLE_UNSETTLED) break;
  }
}

}  // namespace settle
