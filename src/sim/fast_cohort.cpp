#include "sim/fast_cohort.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "sim/rule_column.h"

// The fast path keeps one invariant: after every draw, the generator it carries is the generator
// that as many uniform_deviate calls would have left (the same state word, the same 32 words in the
// same table slots, the same word last taken), and the draw is judged on the word that
// uniform_deviate would have scaled. The rest follows: larvae are stepped in the reference's order,
// so each receives the same draw, and every energy and deviate comes from the same floating-point
// operations on the same values.
//
// Why each device keeps it:
// - The core step is the 64-bit product folded modulo 2^31 - 1: 2^31 is 1 modulo 2^31 - 1, so a
//   product hi * 2^31 + lo is congruent to hi + lo. For a state up to 2^31 - 1 times a multiplier
//   below it, hi + lo stays under 2 (2^31 - 1), and one conditional subtract leaves the residue,
//   which is what the 32-bit factorisation gives for every state it accepts, 2^31 - 1 (giving 0)
//   included.
// - The state k draws ahead is 16807^k times the current one. The stream holds the next four
//   states and makes the one after them from the state being drawn, times 16807^4, so a draw's
//   multiply waits on the one four draws back instead of the last one. The state last drawn is
//   the next one times the inverse of 16807, worked out when the generator is handed back.
// - A table slot holds with its word that word's own slot index (word / 2^26), worked out when the
//   word goes in: the index that uniform_deviate divides out of shuffle_out when the word comes
//   out. The walk from slot to slot is then one dependent load per draw.
// - The deviate is a non-decreasing function of the word (the exact conversion, the product with
//   the scale, the cap and the rounding to single precision each keep order), so "deviate <
//   probability" holds for exactly the words below one threshold, whatever the probability (NaN:
//   none, 1 or more: all), and band_threshold finds it by bisection over that same function. The
//   biofilm band is the words from the adult threshold up to that of adult_prop + biofilm_prop,
//   empty when the sum's threshold is the lower one, as it is for a negative biofilm_prop.
// - The decision row becomes a rule per energy column: the increment of its code and the band of
//   words on which the code settles. Nothing else they depend on changes during a replicate, so a
//   step whose row equals the one before keeps them.
// - An energy is clamped to [0, 30] before the truncating conversion: truncation is the floor of a
//   non-negative value, NaN and negative energies land on column 0 and energies of 30 or more on
//   the extra column 30, whose code is 0. These are decision_column's three cases.
// - Every larva stepped takes exactly one draw, whatever happens to it, so the draw of the next
//   larva can be made before this one is judged without changing which larva gets which draw.
// - Energies live in their own array while stepping. An exchange builds the two records from that
//   array and moves them as the reference does, so the records, record 0 included, end as the
//   reference leaves them.
// - init_cohort_fast draws all the accepted pairs first and transforms them afterwards; each pair
//   still goes through the same single-precision and double-precision operations, and the
//   deviates are handed out in gauss_deviate's order, the spare included.
// - Only a regular generator takes the fast path: a state from 1 to 2^31 - 2 and no word 0 in the
//   table or in shuffle_out. A draw from a regular generator stores a state 1..2^31 - 2 (the
//   modulus is prime) and takes a stored word, so it leaves the generator regular. Any other
//   generator wants a refill or is one draw away from one (2^31 - 1 steps to 0), which only
//   uniform_deviate does: the deviates and the cohort are drawn one call at a time until the
//   generator is regular, and a replicate that starts from such a generator is run by
//   run_cohort_reference.

namespace settle {
namespace {

constexpr std::uint64_t MODULUS = GENERATOR_MODULUS;
constexpr std::uint64_t MULTIPLIER = GENERATOR_MULTIPLIER;
constexpr std::size_t TABLE_SIZE = SHUFFLE_TABLE_SIZE;
constexpr int INDEX_SHIFT = 26;  // a word's table slot is word / 67108864
constexpr std::uint32_t BEYOND_EVERY_WORD = std::uint32_t{1} << 31;
constexpr std::uint64_t AHEAD = 4;  // states made before the draw that takes them

static_assert((MODULUS >> INDEX_SHIFT) == TABLE_SIZE - 1);
static_assert((std::uint64_t{1} << INDEX_SHIFT) * TABLE_SIZE == MODULUS + 1);

// a * b modulo 2^31 - 1, for a up to 2^31 - 1 and b below it.
constexpr std::uint64_t multiply_mod(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t x = a * b;
  const std::uint64_t folded = (x & MODULUS) + (x >> 31);
  return folded >= MODULUS ? folded - MODULUS : folded;
}

constexpr std::uint64_t power_mod(std::uint64_t base, std::uint64_t exponent) {
  std::uint64_t power = 1;
  for (; exponent != 0; exponent >>= 1) {
    if ((exponent & 1) != 0) power = multiply_mod(power, base);
    base = multiply_mod(base, base);
  }
  return power;
}

constexpr std::uint64_t AHEAD_MULTIPLIER = power_mod(MULTIPLIER, AHEAD);
constexpr std::uint64_t INVERSE_MULTIPLIER = power_mod(MULTIPLIER, MODULUS - 2);  // Fermat
static_assert(multiply_mod(MULTIPLIER, INVERSE_MULTIPLIER) == 1);
static_assert(power_mod(MULTIPLIER, 10000) == 1043618065, "the generator's published check value");
static_assert(multiply_mod(MODULUS, MULTIPLIER) == 0, "the 32-bit step takes 2^31 - 1 to 0");

// The table of a RandomGenerator in the form the fast path walks. Slot j holds word[j] and
// next[j] = word[j] / 2^26, the slot of the draw after the one that takes word[j].
struct StreamTable {
  std::array<std::uint32_t, TABLE_SIZE> next{};
  std::array<std::uint32_t, TABLE_SIZE> word{};
};

// The rest of the generator: what every draw reads and writes, kept apart from the table
// (docs/performance.md says why).
struct StreamPosition {
  // The states of the next AHEAD draws, as named words rather than an array.
  std::uint64_t ahead1 = 0;
  std::uint64_t ahead2 = 0;
  std::uint64_t ahead3 = 0;
  std::uint64_t ahead4 = 0;
  std::uint64_t index = 0;  // the slot the next draw takes
  std::uint32_t word = 0;   // the word the last draw took: shuffle_out
};
static_assert(AHEAD == 4, "StreamPosition names four states");

struct FastStream {
  StreamTable table;
  StreamPosition position;
};

bool is_regular(const RandomGenerator& g) {
  if (g.random_seed < 1 || g.random_seed >= static_cast<std::int32_t>(MODULUS)) return false;
  if (g.shuffle_out < 1) return false;
  return std::all_of(g.shuffle_table.begin(), g.shuffle_table.end(),
                     [](std::int32_t word) { return word >= 1; });
}

FastStream load_stream(const RandomGenerator& g) {
  FastStream s;
  for (std::size_t i = 0; i < TABLE_SIZE; ++i) {
    const auto word = static_cast<std::uint32_t>(g.shuffle_table[i]);
    s.table.word[i] = word;
    s.table.next[i] = word >> INDEX_SHIFT;
  }
  StreamPosition& at = s.position;
  at.word = static_cast<std::uint32_t>(g.shuffle_out);
  at.index = at.word >> INDEX_SHIFT;
  at.ahead1 = multiply_mod(static_cast<std::uint64_t>(g.random_seed), MULTIPLIER);
  at.ahead2 = multiply_mod(at.ahead1, MULTIPLIER);
  at.ahead3 = multiply_mod(at.ahead2, MULTIPLIER);
  at.ahead4 = multiply_mod(at.ahead3, MULTIPLIER);
  return s;
}

void store_stream(const FastStream& s, RandomGenerator& g) {
  for (std::size_t i = 0; i < TABLE_SIZE; ++i) {
    g.shuffle_table[i] = static_cast<std::int32_t>(s.table.word[i]);
  }
  g.random_seed = static_cast<std::int32_t>(multiply_mod(s.position.ahead1, INVERSE_MULTIPLIER));
  g.shuffle_out = static_cast<std::int32_t>(s.position.word);
}

// One draw: returns the word that uniform_deviate would scale.
inline std::uint32_t next_word(StreamTable& table, StreamPosition& at) {
  const std::uint64_t state = at.ahead1;
  at.ahead1 = at.ahead2;
  at.ahead2 = at.ahead3;
  at.ahead3 = at.ahead4;
  at.ahead4 = multiply_mod(state, AHEAD_MULTIPLIER);
  const std::uint64_t slot = at.index;
  at.word = table.word[slot];
  at.index = table.next[slot];
  table.word[slot] = static_cast<std::uint32_t>(state);
  table.next[slot] = static_cast<std::uint32_t>(state >> INDEX_SHIFT);
  return at.word;
}

void set_larva(Larva& larva, float deviate, const ModelParameters& p) {
  larva.energy = clamp_energy(deviate * p.stdx + p.meanx, 0, XMAX);
  larva.settle_time = 0;
  larva.settle_site = -1;
}

// The pairs of uniform deviates that gauss_deviate accepts, and their Gaussian deviates.
struct GaussPairs {
  static constexpr std::size_t MOST = (NLARVAE + 1) / 2;
  std::array<float, MOST> a;
  std::array<float, MOST> b;
  std::array<float, MOST> r;
  // The deviates in the order gauss_deviate delivers them: a spare first if there was one, then
  // b * fac and a * fac of each pair.
  std::array<float, 2 * MOST + 1> deviates;
};

// Draws `count` accepted pairs as gauss_deviate draws them, rejected pairs included.
void draw_pairs(StreamTable& table, StreamPosition& at, std::size_t count, GaussPairs& pairs) {
  for (std::size_t q = 0; q < count; ++q) {
    float a = 0.0f;
    float b = 0.0f;
    float r = 0.0f;
    do {
      a = 2.0f * deviate_of_word(next_word(table, at)) - 1.0f;
      b = 2.0f * deviate_of_word(next_word(table, at)) - 1.0f;
      r = a * a + b * b;
    } while (r >= 1.0f || r == 0.0f);
    pairs.a[q] = a;
    pairs.b[q] = b;
    pairs.r[q] = r;
  }
}

// The word bands of the two substrates: words below adult_end meet adult substrate, words from
// adult_end up to biofilm_end meet biofilmed substrate.
struct Bands {
  std::uint32_t adult_end = 0;
  std::uint32_t biofilm_end = 0;
};

Bands bands_of(const ModelParameters& p) {
  const std::uint32_t adult = band_threshold(p.adult_prop);
  const std::uint32_t either = band_threshold(p.adult_prop + p.biofilm_prop);
  return {adult, std::max(adult, either)};
}

constexpr std::size_t RULE_COLUMNS =
    XCOLS + 1;  // the last stands for every energy of XCOLS or more

// What a larva in each energy column does in one step: it settles on the words from
// settle_low up to, not including, settle_end.
struct StepRules {
  std::array<double, RULE_COLUMNS> increment{};
  std::array<std::uint32_t, RULE_COLUMNS> settle_low{};
  std::array<std::uint32_t, RULE_COLUMNS> settle_end{};
};

void set_rule(StepRules& rules, std::size_t column, int code, const ModelParameters& p,
              const Bands& bands) {
  rules.increment[column] = code == CODE_STAY ? p.delta - p.cost : p.delta - p.gamma;
  std::uint32_t low = 0;
  std::uint32_t end = 0;
  if (code == CODE_EITHER) {
    end = bands.biofilm_end;
  } else if (code == CODE_ADULT_ONLY) {
    end = bands.adult_end;
  } else if (code == CODE_BIOFILM_ONLY) {
    low = bands.adult_end;
    end = bands.biofilm_end;
  }
  rules.settle_low[column] = low;
  rules.settle_end[column] = end;
}

void set_rules(StepRules& rules, const DecisionRow& row, const ModelParameters& p,
               const Bands& bands) {
  for (std::size_t x = 0; x < XCOLS; ++x) set_rule(rules, x, row[x], p, bands);
  set_rule(rules, XCOLS, 0, p, bands);
}

// Energies of the larvae while a replicate is stepped: energy[i] belongs to record i, whose own
// field is brought up to date when the record moves and when the replicate ends.
using Energies = std::array<double, NLARVAE + 1>;

// The counts of one replicate; a step works on a copy of its own.
struct WalkCounts {
  std::size_t last_active = NLARVAE;
  int settled = 0;
  int ona = 0;
  int onb = 0;
};

// The reference's exchange through record 0, each record made whole before it is stored.
void settle_larva(Cohort& cohort, Energies& energy, WalkCounts& counts, std::size_t cursor, int t,
                  int site) {
  const std::size_t last = counts.last_active;
  const Larva settled{energy[cursor], t, site};
  const Larva moved = cursor == last
                          ? settled
                          : Larva{energy[last], cohort[last].settle_time, cohort[last].settle_site};
  cohort[0] = moved;
  cohort[last] = settled;
  cohort[cursor] = moved;
  energy[cursor] = moved.energy;
  ++counts.settled;
  counts.ona += site;  // site is 1 on adult substrate, 0 on biofilmed substrate
  counts.onb += 1 - site;
  --counts.last_active;
}

// Steps every active larva once, in the reference's order.
void step_fast(Cohort& cohort, Energies& energy, WalkCounts& walk_counts, const StepRules& rules,
               std::uint32_t adult_end, int t, FastStream& stream) {
  StreamPosition at = stream.position;
  WalkCounts counts = walk_counts;
  std::size_t cursor = 1;
  auto step_larva = [&](std::uint32_t word) {
    const double before = energy[cursor];
    // read the column before the energy changes: the step's cost depends on it
    const std::size_t column = rule_column(before);
    energy[cursor] = before + rules.increment[column];
    if (word >= rules.settle_end[column] || word < rules.settle_low[column]) [[likely]] {
      ++cursor;
    } else {
      settle_larva(cohort, energy, counts, cursor, t, word < adult_end ? 1 : 0);
    }
  };
  if (cursor > counts.last_active) return;
  // `pending` is the draw of the larva at the cursor, made while the larva before it is judged.
  // Each larva stepped leaves one fewer to step, settled or not, so while another larva follows
  // the one at the cursor, the next draw is certainly taken.
  std::uint32_t pending = next_word(stream.table, at);
  auto draw_ahead = [&] {
    const std::uint32_t word = pending;
    pending = next_word(stream.table, at);
    return word;
  };
  // Two larvae a turn (docs/performance.md says why).
  while (cursor < counts.last_active) {
    step_larva(draw_ahead());
    if (cursor >= counts.last_active) break;
    step_larva(draw_ahead());
  }
  step_larva(pending);
  stream.position = at;
  walk_counts = counts;
}

}  // namespace

void uniform_deviates_fast(RandomGenerator& generator, std::span<float> out) {
  std::size_t n = 0;
  while (n < out.size() && !is_regular(generator)) out[n++] = uniform_deviate(generator);
  if (n == out.size()) return;
  FastStream s = load_stream(generator);
  StreamPosition at = s.position;
  for (; n < out.size(); ++n) out[n] = deviate_of_word(next_word(s.table, at));
  s.position = at;
  store_stream(s, generator);
}

std::uint32_t band_threshold(double probability) {
  // Words below `below` give deviates under the probability; words from `above` on do not.
  std::uint32_t below = 0;
  std::uint32_t above = BEYOND_EVERY_WORD;
  if (probability > 0 && probability < 1) {
    // The threshold lies near probability / WORD_SCALE: a deviate is its word's product rounded
    // to single precision, within 64 words of it. Each end of the bracket is taken only where the
    // deviate there shows it holds, so the answer is the whole bisection's.
    constexpr std::uint32_t REACH = 1024;
    const auto guess = static_cast<std::uint32_t>(probability * GENERATOR_MODULUS);
    const std::uint32_t low = guess > REACH ? guess - REACH : 0;
    const std::uint32_t high = guess + REACH;
    if (deviate_of_word(low) < probability) below = low + 1;
    if (high < above && !(deviate_of_word(high) < probability)) above = high;
  }
  while (below < above) {
    const std::uint32_t middle = below + (above - below) / 2;
    if (deviate_of_word(middle) < probability) {
      below = middle + 1;
    } else {
      above = middle;
    }
  }
  return below;
}

void init_cohort_fast(Cohort& cohort, const ModelParameters& p, RandomGenerator& generator) {
  std::size_t first = 1;
  for (; first <= NLARVAE && !is_regular(generator); ++first) {
    set_larva(cohort[first], gauss_deviate(generator), p);
  }
  if (first > NLARVAE) return;
  // Draw every pair first, then transform them: the logarithms and roots of successive pairs then
  // overlap instead of waiting behind the table walk and the rejection test.
  GaussPairs pairs;
  const std::size_t larvae = NLARVAE + 1 - first;
  std::size_t delivered = 0;
  if (generator.gauss_has_spare != 0) pairs.deviates[delivered++] = generator.gauss_spare;
  const std::size_t count = (larvae - delivered + 1) / 2;
  FastStream s = load_stream(generator);
  StreamPosition at = s.position;
  draw_pairs(s.table, at, count, pairs);
  s.position = at;
  store_stream(s, generator);
  for (std::size_t q = 0; q < count; ++q) {
    const double r_wide = pairs.r[q];
    const auto fac = static_cast<float>(std::sqrt(-2.0 * std::log(r_wide) / r_wide));
    pairs.deviates[delivered++] = pairs.b[q] * fac;
    pairs.deviates[delivered++] = pairs.a[q] * fac;
  }
  for (std::size_t i = 0; i < larvae; ++i) set_larva(cohort[first + i], pairs.deviates[i], p);
  // gauss_deviate leaves the last pair's a * fac as the spare, pending unless a larva took it.
  if (count > 0) generator.gauss_spare = pairs.deviates[delivered - 1];
  generator.gauss_has_spare = delivered > larvae ? 1 : 0;
}

void run_cohort_fast(Cohort& cohort, const ModelParameters& p, const DecisionTable& table,
                     RandomGenerator& generator, StatsTables& tables) {
  if (!is_regular(generator)) {
    run_cohort_reference(cohort, p, table, generator, tables);
    return;
  }
  const Bands bands = bands_of(p);
  FastStream s = load_stream(generator);
  Energies energy;
  for (std::size_t i = 1; i <= NLARVAE; ++i) energy[i] = cohort[i].energy;
  WalkCounts counts;
  StepRules rules;
  const DecisionRow* rules_row = nullptr;  // the row that `rules` were built from
  std::int64_t t = 0;
  for (; replicate_runs_step(p, tables, counts.settled, t); ++t) {
    const DecisionRow& row = table[p.immortal != 0 ? 0 : t];
    // Most rows of a solved table repeat the one before: their rules are already built.
    if (rules_row == nullptr || row != *rules_row) set_rules(rules, row, p, bands);
    rules_row = &row;
    step_fast(cohort, energy, counts, rules, bands.adult_end, static_cast<int>(t), s);
    record_step(tables, t, counts.settled, counts.ona, counts.onb);
  }
  if (t > tables.max_steps_run) tables.max_steps_run = t;
  for (std::size_t i = 1; i <= counts.last_active; ++i) cohort[i].energy = energy[i];
  store_stream(s, generator);
}

}  // namespace settle
