#include "sim/expected_settlement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "numeric/random_deviates.h"
#include "sim/cohort.h"
#include "sim/fast_cohort.h"
#include "sim/rule_column.h"

namespace settle {

namespace {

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

// The initial energies from start_low to start_high (equal for a point mass) that share one
// history, a column each: made when the history begins, then only read, and given to a new history
// once the interval that holds it leaves or is cut. The step reads only mass and width.
struct StartSpans {
  std::vector<double> mass;   // probability of starting in the span
  std::vector<double> width;  // start_high - start_low
  std::vector<double> start_low;
  std::vector<double> start_high;
  // normal_tail of start_low and start_high: a cut needs only the tail of its boundary
  std::vector<NormalTail> tail_low;
  std::vector<NormalTail> tail_high;
  std::size_t used = 0;             // slots 0..used-1 have been given out in this curve
  std::vector<std::uint32_t> free;  // slots below `used` that no interval holds
  std::vector<bool> held;           // while the free slots are found
};

// The larvae of one start span as they are now, a column each: every step writes them anew in
// order, while the span stays where it is.
struct EnergyIntervals {
  std::vector<double> energy;     // current energy of the larva that started at start_low
  std::vector<double> unsettled;  // probability that a larva of the interval has not settled yet
  std::vector<std::uint32_t> span;
};

// The pieces of the interval that a step cuts.
struct CutPieces {
  std::array<double, RULE_COLUMNS> energy;
  std::array<std::uint32_t, RULE_COLUMNS> span;
};

}  // namespace

struct ExpectedWorkspace::Records {
  Records() = default;
  Records(const Records&) = delete;  // `intervals` and `next` point into the record itself
  Records& operator=(const Records&) = delete;

  // The cohort's intervals are the first `count` of `*intervals`; a step writes the next ones into
  // `*next`, with room for one more each and for the pieces of the cuts as they happen, and swaps
  // the two pointers rather than the buffers' nine.
  std::array<EnergyIntervals, 2> buffers;
  EnergyIntervals* intervals = &buffers[0];
  EnergyIntervals* next = &buffers[1];
  std::size_t count = 0;
  StartSpans spans;
  CutPieces pieces;
  EncounterBands bands;
  // the adult_prop and biofilm_prop that `bands` were made from, kept between curves: the bands
  // take two searches over the generator's words, and a fit holds both probabilities fixed
  std::uint64_t bands_adult_prop = 0;
  std::uint64_t bands_biofilm_prop = 0;
  bool bands_made = false;
  double normal_mean = 0;  // initial energies follow normal(mean, sd) clamped to [0, XMAX]
  double normal_sd = 0;
  ExpectedRow totals;  // after the steps taken so far
  // Larvae that can never settle again leave the intervals: those whose energies are all at or
  // above drop_above, and, with drop_below, those whose energies are all below 1.
  double drop_above = HUGE_VAL;
  bool drop_below = false;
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

namespace {

std::size_t bytes_of(const EnergyIntervals& in) {
  return in.energy.capacity() * sizeof(double) + in.unsettled.capacity() * sizeof(double) +
         in.span.capacity() * sizeof(std::uint32_t);
}

}  // namespace

std::size_t ExpectedWorkspace::bytes() const {
  const Records& r = *records_;
  const StartSpans& s = r.spans;
  return bytes_of(r.buffers[0]) + bytes_of(r.buffers[1]) +
         (s.mass.capacity() + s.width.capacity() + s.start_low.capacity() +
          s.start_high.capacity()) *
             sizeof(double) +
         (s.tail_low.capacity() + s.tail_high.capacity()) * sizeof(NormalTail) +
         s.free.capacity() * sizeof(std::uint32_t);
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

// The rule columns that energies from `low` to `high` read, lowest and highest.
void occupied_columns(double low, double high, int& first, int& last) {
  first = static_cast<int>(rule_column(low));
  last = static_cast<int>(rule_column(high));
  if (last < first) last = first;  // a NaN top reads column 0
}

[[gnu::noinline]] void grow(EnergyIntervals& buffer, std::size_t need) {
  const std::size_t size = std::max(need, 2 * buffer.energy.size());
  buffer.energy.resize(size);
  buffer.unsettled.resize(size);
  buffer.span.resize(size);
}

// Grows the columns of a buffer to hold at least `need` intervals; they never shrink, so that
// after the first curves a step allocates nothing.
inline void make_room(EnergyIntervals& buffer, std::size_t need) {
  if (buffer.energy.size() < need) grow(buffer, need);
}

[[gnu::noinline]] void grow(StartSpans& s) {
  const std::size_t size = std::max<std::size_t>(8, 2 * s.mass.size());
  s.mass.resize(size), s.width.resize(size), s.start_low.resize(size), s.start_high.resize(size);
  s.tail_low.resize(size), s.tail_high.resize(size);
}

double mass_between(const NormalTail& a, const NormalTail& b) {
  // both above the mean: Q(a) - Q(b); both below: P(X < b) - P(X < a); across it, 1 less both
  if (a.below_mean == b.below_mean) return a.below_mean ? b.mass - a.mass : a.mass - b.mass;
  return 1 - a.mass - b.mass;
}

// Writes a span into a free slot, or a new one, and returns the slot.
std::uint32_t new_span(StartSpans& s, double low, double high, double mass,
                       const NormalTail& tail_low, const NormalTail& tail_high) {
  std::uint32_t slot = 0;
  if (s.free.empty()) {
    if (s.used == s.mass.size()) grow(s);
    slot = static_cast<std::uint32_t>(s.used++);
  } else {
    slot = s.free.back();
    s.free.pop_back();
  }
  s.mass[slot] = mass, s.width[slot] = high - low;
  s.start_low[slot] = low, s.start_high[slot] = high;
  s.tail_low[slot] = tail_low, s.tail_high[slot] = tail_high;
  return slot;
}

void add_interval(Records& ws, double low, double high, double mass, const NormalTail& tail_low,
                  const NormalTail& tail_high) {
  ws.intervals->energy[ws.count] = low;
  ws.intervals->unsettled[ws.count] = 1;
  ws.intervals->span[ws.count] = new_span(ws.spans, low, high, mass, tail_low, tail_high);
  ++ws.count;
}

void add_point(Records& ws, double energy, double mass) {
  if (mass > 0) add_interval(ws, energy, energy, mass, {}, {});
}

// What every piece of a step reads, copied out of the workspace, and what the step has made so
// far, kept apart from it (docs/performance.md says why).
struct StepRules {
  const double* mass;   // of the spans
  const double* width;  // of the spans
  const ColumnRule* rules;
  const double* next_change;
  double drop_above;
};

struct StepTally {
  double* energy;  // the columns of `next`, and where the next interval that goes on is written
  double* unsettled;
  std::uint32_t* span;
  std::size_t written;
  ExpectedRow gained;
};

// Whether every energy of a span of `width` whose lowest energy is now `low` lies below 1. A
// density's top end is not among its energies; a point's one energy is.
bool all_below_1(double width, double low) {
  return width > 0 ? !(low + width > 1) : !(low >= 1);
}

// One step of the larvae of an interval that all read one rule: what they settle, and what of
// them goes on. SETTLED: whether the sum of all that settles is wanted, beside those by substrate;
// DROP_BELOW: whether the curve drops larvae whose energies are all below 1.
template <bool SETTLED, bool DROP_BELOW>
[[gnu::always_inline]] inline void step_piece(double energy, double unsettled, std::uint32_t span,
                                              const ColumnRule& rule, const StepRules& r,
                                              StepTally& tally) {
  const double mass = r.mass[span];
  const double alive = mass * unsettled;
  tally.gained.ona += alive * rule.adult;
  tally.gained.onb += alive * rule.biofilm;
  if constexpr (SETTLED) tally.gained.settled += alive * rule.settles;
  const double still = unsettled * rule.stays;
  const double next = energy + rule.increment;
  if (!(mass * still > 0)) return;
  if (next >= r.drop_above || (DROP_BELOW && all_below_1(r.width[span], next))) return;
  const std::size_t at = tally.written++;
  tally.energy[at] = next;
  tally.unsettled[at] = still;
  tally.span[at] = span;
}

// Cuts the interval of span `whole` whose energies run from `energy` to `top`, reading `column` at
// its bottom, at each boundary where the rule changes; writes the pieces, each with a span of its
// own (the first takes the slot of the whole) and reading the column of its lowest energy, and
// returns their number, at most RULE_COLUMNS.
[[gnu::noinline]] int cut_interval(std::uint32_t whole, double energy, int column, double top,
                                   const double* next_change, Records& ws) {
  StartSpans& s = ws.spans;
  const double start_low = s.start_low[whole];
  const double start_high = s.start_high[whole];
  const NormalTail whole_high = s.tail_high[whole];
  const double start_energy = energy;
  double low = start_low;
  NormalTail tail_low = s.tail_low[whole];
  int count = 0;
  auto add_piece = [&](double high, const NormalTail& tail_high) {
    const double mass = mass_between(tail_low, tail_high);
    std::uint32_t slot = whole;
    if (count == 0) {
      s.mass[slot] = mass, s.width[slot] = high - low;
      s.start_low[slot] = low, s.start_high[slot] = high;
      s.tail_low[slot] = tail_low, s.tail_high[slot] = tail_high;
    } else {
      slot = new_span(s, low, high, mass, tail_low, tail_high);
    }
    ws.pieces.energy[count] = energy;
    ws.pieces.span[count++] = slot;
  };
  for (double n = next_change[column]; n < top; n = next_change[column]) {
    const double shifted = start_low + (n - start_energy);
    const double boundary = shifted < start_high ? shifted : start_high;
    const NormalTail tail = normal_tail(boundary, ws.normal_mean, ws.normal_sd);
    add_piece(boundary, tail);
    low = boundary;
    tail_low = tail;
    energy = n;
    column = static_cast<int>(n);
  }
  add_piece(start_high, whole_high);
  return count;
}

// Steps an interval whole, or in pieces where its energies cross a boundary that changes the
// rule. A point (width 0) crosses none, since the next change above its column lies above its
// energy; nor does an energy that is infinite or not a number, whose comparisons fail.
template <bool SETTLED, bool DROP_BELOW>
[[gnu::always_inline]] inline void step_interval(double energy, double unsettled,
                                                 std::uint32_t span, std::size_t left, Records& ws,
                                                 StepRules& r, StepTally& tally) {
  const int column = static_cast<int>(rule_column(energy));
  const double top = energy + r.width[span];
  if (r.next_change[column] < top) [[unlikely]] {
    // room for the pieces and one interval for each of the `left` intervals after this one; the
    // tally and the rules are local records, whose addresses no call may take (docs/performance.md)
    const std::size_t need = tally.written + RULE_COLUMNS + left;
    if (need > ws.next->energy.size()) {
      grow(*ws.next, need);
      tally.energy = ws.next->energy.data();
      tally.unsettled = ws.next->unsettled.data();
      tally.span = ws.next->span.data();
    }
    const int count = cut_interval(span, energy, column, top, r.next_change, ws);
    r.mass = ws.spans.mass.data();  // a new span may have moved the columns
    r.width = ws.spans.width.data();
    for (int k = 0; k < count; ++k) {
      const double piece = ws.pieces.energy[k];
      step_piece<SETTLED, DROP_BELOW>(piece, unsettled, ws.pieces.span[k],
                                      r.rules[rule_column(piece)], r, tally);
    }
    return;
  }
  step_piece<SETTLED, DROP_BELOW>(energy, unsettled, span, r.rules[column], r, tally);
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
  // Below 1 every energy reads column 0; with its code quiet in every row and delta - gamma not
  // above 0, a larva there stays there.
  int written = 0;  // the model leaves cells XMAX + 1 and up 0, a quiet code: passed at one look
  bool floor_quiet = true;
  for (int t = 0; t < rows; ++t) {
    const DecisionRow& row = table[t];
    for (int x = XMAX + 1; x < XCOLS; ++x) written |= row[x];
    floor_quiet &= rule_kind(row[0]) == QUIET;
  }
  int quiet_from = XMAX + 1;
  for (int t = 0; t < rows && written != 0; ++t) {
    for (int x = XMAX + 1; x < XCOLS; ++x) {
      if (rule_kind(table[t][x]) != QUIET && x + 1 > quiet_from) quiet_from = x + 1;
    }
  }
  const double climb = p.delta - p.gamma;
  ws.drop_above = climb >= 0 ? quiet_from : HUGE_VAL;
  ws.drop_below = floor_quiet && climb <= 0;
}

void clear_spans(StartSpans& s) {
  s.used = 0;
  s.free.clear();
}

// Once the spans that no interval holds are as many as those the intervals hold, and none is free,
// finds them all: each search then pays for at least as many new spans as it finds, so that the
// spans stay within twice the intervals alive and their cost within that of making them.
void reclaim_spans(Records& ws) {
  StartSpans& s = ws.spans;
  const std::size_t slots = s.used;
  if (!s.free.empty() || slots < 2 * (ws.count + RULE_COLUMNS)) return;
  s.held.assign(slots, false);
  for (std::size_t i = 0; i < ws.count; ++i) s.held[ws.intervals->span[i]] = true;
  for (std::size_t slot = slots; slot-- > 0;) {
    if (!s.held[slot]) s.free.push_back(static_cast<std::uint32_t>(slot));
  }
}

// The bands of the curve's parameters: those of the curve before when its two probabilities have
// the same bits, since encounter_bands reads nothing else.
void set_bands(Records& ws, const ModelParameters& p) {
  const std::uint64_t adult = std::bit_cast<std::uint64_t>(p.adult_prop);
  const std::uint64_t biofilm = std::bit_cast<std::uint64_t>(p.biofilm_prop);
  if (ws.bands_made && adult == ws.bands_adult_prop && biofilm == ws.bands_biofilm_prop) return;
  ws.bands = encounter_bands(p);
  ws.bands_adult_prop = adult;
  ws.bands_biofilm_prop = biofilm;
  ws.bands_made = true;
}

// Sets up the cohort at release: the point masses at 0 and XMAX and the density between them.
void start_expected(Records& ws, const ModelParameters& p) {
  make_room(*ws.intervals, 3);  // the point masses at 0 and XMAX and the density between them
  clear_spans(ws.spans);
  ws.count = 0;
  ws.drop_above = HUGE_VAL;
  ws.drop_below = false;
  ws.rules_made = false;  // the parameters are new
  set_bands(ws, p);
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
    if (density > 0) add_interval(ws, 0, XMAX, density, at_0, at_20);
    add_point(ws, XMAX, at_20.below_mean ? 1 - at_20.mass : at_20.mass);
  }
  ws.most_intervals = ws.count;
}

// What a step made: the intervals written to go on and the shares settled.
struct StepMade {
  std::size_t written;
  ExpectedRow gained;
};

// The tally is a local record, not the one returned: a returned record is built in the caller's
// memory, and the sums would be kept there instead of in registers (docs/performance.md).
template <bool SETTLED, bool DROP_BELOW>
StepMade step_intervals(Records& ws) {
  StepTally tally{ws.next->energy.data(), ws.next->unsettled.data(), ws.next->span.data(), 0,
                  ExpectedRow{}};
  StepRules rules{ws.spans.mass.data(), ws.spans.width.data(), ws.rules.data(),
                  ws.next_change.data(), ws.drop_above};
  const double* energy = ws.intervals->energy.data();
  const double* unsettled = ws.intervals->unsettled.data();
  const std::uint32_t* span = ws.intervals->span.data();
  const std::size_t count = ws.count;
  for (std::size_t i = 0; i < count; ++i) {
    step_interval<SETTLED, DROP_BELOW>(energy[i], unsettled[i], span[i], count - i - 1, ws, rules,
                                       tally);
  }
  return StepMade{tally.written, tally.gained};
}

// The step's loop made for what it needs: a search's sinks want no sum of all settled, and most
// curves drop nothing below 1.
StepMade step_intervals(Records& ws, bool settled) {
  if (settled) {
    return ws.drop_below ? step_intervals<true, true>(ws) : step_intervals<true, false>(ws);
  }
  return ws.drop_below ? step_intervals<false, true>(ws) : step_intervals<false, false>(ws);
}

// Takes one step of every interval under `row` and returns the cumulative row after it; its
// settled stays 0 unless `settled`.
ExpectedRow step_expected(Records& ws, const DecisionRow& row, const ModelParameters& p,
                          bool settled) {
  // Most rows of a solved table repeat the one before: their rules are already made.
  if (!ws.rules_made || row != ws.rules_row) {
    set_column_rules(ws.rules, row, p, ws.bands);
    set_next_changes(ws.next_change, ws.rules);
    ws.rules_row = row;
    ws.rules_made = true;
  }
  // every interval makes one at most, but a cut: room for the pieces is made when one happens
  make_room(*ws.next, ws.count);
  const StepMade tally = step_intervals(ws, settled);
  ws.count = tally.written;
  std::swap(ws.intervals, ws.next);
  reclaim_spans(ws);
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
    const double energy = ws.intervals->energy[i];
    const std::uint32_t span = ws.intervals->span[i];
    int first = 0;
    int last = 0;
    occupied_columns(energy, energy + ws.spans.width[span], first, last);
    for (int c = first; c <= last; ++c) {
      if (!can[c]) continue;
      mass += ws.spans.mass[span] * ws.intervals->unsettled[i];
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
  const bool settled = sink.reads_settled();
  for (std::int64_t t = 0; t <= last_row; ++t) {
    const DecisionRow& row = row_of_step(table, p, t);
    // once no interval is left, every later step adds nothing: the rows stay as they are
    if (!sink.take(t, ws.count == 0 ? ws.totals : step_expected(ws, row, p, settled))) {
      return t + 1;
    }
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
