/*
 * Checks the fast path of the cohort simulation against the plain one, demanding equal bits rather
 * than close values. The tests build up in layers: first the stream of uniform deviates, then the
 * word thresholds that replace comparisons of deviates with probabilities, then whole replicates
 * of init and run. Both paths start from copies of one generator, and after each stage the helpers
 * compare everything left behind: generator state, larva records and statistics tables. The order
 * of draws is therefore part of what is tested, since one draw too many or too few shifts every
 * later value.
 */
#include "sim/fast_cohort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "model/backward_induction.h"
#include "support/model_fixtures.h"

namespace settle {
namespace {

using testing::solved_table;
using testing::worked_example;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when the address sanitizer is on.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature instead. The test is nested because a compiler without that
// macro could not parse the call if it stood in the same condition as the defined() check.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// This word has no positive counterpart in 32 bits: negating it overflows, so it is a separate
// edge from the other negative words.
constexpr std::int32_t INT32_LOWEST = std::numeric_limits<std::int32_t>::min();
// States run from 1 to 2^31 - 2, because the modulus is 2^31 - 1 and a state of 0 would stay 0
// under multiplication.
constexpr std::int32_t LARGEST_STATE = 2147483646;  // 2^31 - 2
// 2^26, so dividing a word below 2^31 by it leaves its top five bits, a slot from 0 to 31. Word
// 2^30, for example, names slot 16.
constexpr std::int32_t TABLE_DIVISOR = 67108864;
// One past the largest 31-bit word. As a threshold it means that every word lies in the band, so
// it needs an unsigned type: it does not fit in int32.
constexpr std::uint32_t BEYOND_EVERY_WORD = std::uint32_t{1} << 31;

// Sets the state word alone and leaves the shuffle table as a new generator has it, so that the
// first draw has to deal with filling it.
RandomGenerator unfilled(std::int32_t word) {
  RandomGenerator g;
  g.random_seed = word;
  return g;
}

RandomGenerator seeded(std::int64_t clock_seconds) {
  RandomGenerator g;
  seed_generator(g, clock_seconds);
  return g;
}

::testing::AssertionResult same_generator(const RandomGenerator& fast,
                                          const RandomGenerator& plain) {
  // The checks run from the state word to the table, so the message names the first part that
  // differs: a wrong count of draws shows here before it shows as a table slot.
  if (fast.random_seed != plain.random_seed) {
    return ::testing::AssertionFailure()
           << "state word " << fast.random_seed << " against " << plain.random_seed;
  }
  if (fast.shuffle_out != plain.shuffle_out) {
    return ::testing::AssertionFailure()
           << "shuffle_out " << fast.shuffle_out << " against " << plain.shuffle_out;
  }
  for (std::size_t j = 0; j < plain.shuffle_table.size(); ++j) {
    if (fast.shuffle_table[j] != plain.shuffle_table[j]) {
      return ::testing::AssertionFailure() << "table slot " << j << ": " << fast.shuffle_table[j]
                                           << " against " << plain.shuffle_table[j];
    }
  }
  // The spare is compared as bits, which tells 0 from -0 and lets equal NaNs match. It is compared
  // even when the flag says that none is pending, so a stale value left by one path alone also
  // counts as a difference.
  if (fast.gauss_has_spare != plain.gauss_has_spare ||
      std::bit_cast<std::uint32_t>(fast.gauss_spare) !=
          std::bit_cast<std::uint32_t>(plain.gauss_spare)) {
    return ::testing::AssertionFailure()
           << "Gaussian spare " << fast.gauss_has_spare << "/" << fast.gauss_spare << " against "
           << plain.gauss_has_spare << "/" << plain.gauss_spare;
  }
  return ::testing::AssertionSuccess();
}

// The plain draws one call at a time against the fast path in chunks of uneven sizes, so that
// the fast path is entered and left at many points of the stream.
::testing::AssertionResult same_stream(RandomGenerator fast, RandomGenerator plain, int draws) {
  // Both generators are taken by value, so a caller can pass the same start twice and keep it
  // unchanged.
  std::vector<float> got(static_cast<std::size_t>(draws));
  const std::size_t chunks[] = {1, 2, 3, 29, 200, 1000};
  std::size_t done = 0;
  for (std::size_t c = 0; done < got.size(); ++c) {
    // The sizes repeat in rounds of 1235 and the last chunk is cut to what remains. For 5000 draws
    // that is four rounds (4940), then 1, 2, 3 and 29, then 25 of the 200.
    const std::size_t n = std::min(chunks[c % std::size(chunks)], got.size() - done);
    uniform_deviates_fast(fast, std::span<float>(got).subspan(done, n));
    done += n;
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    const float want = uniform_deviate(plain);
    // Comparing bits rather than values keeps a difference in the sign of zero from passing.
    if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want)) {
      return ::testing::AssertionFailure()
             << "deviate " << i << ": " << got[i] << " against " << want;
    }
  }
  // Equal deviates do not prove equal states: a path that had drawn ahead would give the same
  // output here but a different stream afterwards.
  return same_generator(fast, plain);
}

TEST(UniformDeviatesFast, FirstHundredMillionDeviatesAndTheFinalStateMatchThePlainGenerator) {
  // Unoptimised sanitizer builds draw some thirty times slower; a tenth of the stream keeps the
  // test to seconds there and still passes through every slot hundreds of thousands of times.
  constexpr std::int64_t DRAWS = SANITIZED ? 10'000'000 : 100'000'000;
  RandomGenerator plain = seeded(2026);
  RandomGenerator fast = plain;
  // Chunks of 65536 keep memory small however long the stream is. 100,000,000 draws make 1525 full
  // chunks and a last one of 57,600.
  std::vector<float> chunk(std::size_t{1} << 16);
  for (std::int64_t done = 0; done < DRAWS;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), DRAWS - done));
    uniform_deviates_fast(fast, std::span<float>(chunk).first(n));
    for (std::size_t i = 0; i < n; ++i) {
      if (std::bit_cast<std::uint32_t>(chunk[i]) !=
          std::bit_cast<std::uint32_t>(uniform_deviate(plain))) {
        // FAIL returns from the test, so the first wrong deviate is reported by its place in the
        // stream and the thousands that would follow it are not.
        FAIL() << "deviate " << done + static_cast<std::int64_t>(i) << " differs";
      }
    }
    done += static_cast<std::int64_t>(n);
  }
  EXPECT_TRUE(same_generator(fast, plain));
}

TEST(UniformDeviatesFast, StreamsFromEverySeedingEdgeMatchThePlainGenerator) {
  struct Case {
    const char* name;
    RandomGenerator start;
    std::optional<std::int32_t> word_after_ten_draws;
  };
  // A filled table cannot be expected to hold a 0 by chance, so these two starts plant one. The
  // first sits in the slot that shuffle_out names, and is drawn at once.
  RandomGenerator zero_word_next = seeded(99);
  zero_word_next
      .shuffle_table[static_cast<std::size_t>(zero_word_next.shuffle_out / TABLE_DIVISOR)] = 0;
  // Here the 0 is planted seven slots further on, wrapping at 32, so it is met only when a later
  // draw happens to name that slot.
  RandomGenerator zero_word_elsewhere = seeded(99);
  zero_word_elsewhere.shuffle_table
      [(static_cast<std::size_t>(zero_word_elsewhere.shuffle_out / TABLE_DIVISOR) + 7) % 32] = 0;
  const Case cases[] = {
      {"unfilled, word 0", unfilled(0), {}},
      {"unfilled, word -1", unfilled(-1), {}},
      {"unfilled, word 5 starts from 1", unfilled(5), {}},
      {"unfilled, word -5 starts from 5", unfilled(-5), {}},
      {"unfilled, the most negative word", unfilled(INT32_LOWEST), {}},
      {"unfilled, minus the largest state", unfilled(-LARGEST_STATE), {}},
      {"filled, then a positive word", seeded(7), 777},
      {"filled, then a negative word refills", seeded(7), -777},
      {"filled, then word 0 refills", seeded(7), 0},
      {"filled, then the most negative word", seeded(7), INT32_LOWEST},
      {"filled, then 2^31 - 1, which steps to 0 and refills", seeded(7), 2147483647},
      {"filled, then the largest state", seeded(7), LARGEST_STATE},
      {"a zero word in the slot drawn next", zero_word_next, {}},
      {"a zero word further in the table", zero_word_elsewhere, {}},
  };
  for (const Case& c : cases) {
    RandomGenerator start = c.start;
    // This asks whether a word was given, not whether it is nonzero: the case with word 0 must
    // come through here too.
    if (c.word_after_ten_draws) {
      // The ten draws leave the table filled and in use, so the new word meets a running generator
      // rather than a fresh one. The table and shuffle_out keep their contents.
      for (int i = 0; i < 10; ++i) uniform_deviate(start);
      start.random_seed = *c.word_after_ten_draws;
    }
    EXPECT_TRUE(same_stream(start, start, 5000)) << c.name;
  }
}

// The deviate that the plain generator makes of a table word: the word is forced into the slot
// that the next draw takes.
float plain_deviate_of(std::uint32_t word) {
  // A new generator for each call makes the result depend on the word alone. The word must be
  // below 2^31, or the cast below would make it negative.
  RandomGenerator g = seeded(1);
  g.shuffle_table[static_cast<std::size_t>(g.shuffle_out / TABLE_DIVISOR)] =
      static_cast<std::int32_t>(word);
  return uniform_deviate(g);
}

// A threshold T claims that words 0 to T - 1 give deviates below the probability and the rest do
// not. As deviates never fall when the word grows, checking T - 1 and T settles the whole split. A
// float holds 24 significant bits against the word's 31, so many neighbouring words share a
// deviate and T must be the first of its group.
TEST(BandThreshold, SplitsTheWordsExactlyWhereThePlainComparisonChanges) {
  const double smallest = plain_deviate_of(1);
  const double cap = plain_deviate_of(2147483646);
  const double half = plain_deviate_of(1073741824);
  struct Case {
    const char* name;
    double probability;
  };
  const Case cases[] = {
      {"zero", 0.0},
      {"negative zero", -0.0},
      {"negative", -0.25},
      {"not a number", std::nan("")},
      {"minus infinity", -HUGE_VAL},
      {"a denormal", 1e-310},
      {"the smallest deviate", smallest},
      {"just below the smallest deviate", std::nextafter(smallest, 0.0)},
      {"just above the smallest deviate", std::nextafter(smallest, 1.0)},
      {"one half", half},
      {"just below one half", std::nextafter(half, 0.0)},
      {"just above one half", std::nextafter(half, 1.0)},
      {"between two deviates", 0.3},
      {"the deviate of word 1000", plain_deviate_of(1000)},
      {"the deviate of word 2^30 + 1", plain_deviate_of(1073741825)},
      {"the cap", cap},
      {"just below the cap", std::nextafter(cap, 0.0)},
      {"just above the cap", std::nextafter(cap, 1.0)},
      {"the cap before rounding", 1.0 - 1.2e-7},
      {"one", 1.0},
      {"more than one", 1.5},
      {"infinity", HUGE_VAL},
  };
  for (const Case& c : cases) {
    const std::uint32_t threshold = band_threshold(c.probability);
    ASSERT_LE(threshold, BEYOND_EVERY_WORD) << c.name;
    // Threshold 0 is an empty band with no word below it, and subtracting 1 would wrap around to a
    // huge unsigned value.
    if (threshold > 0) {
      EXPECT_TRUE(plain_deviate_of(threshold - 1) < c.probability) << c.name;
    }
    // At 2^31 the band takes every word, and there is no word at the threshold to try.
    if (threshold < BEYOND_EVERY_WORD) {
      // Written as "not below" rather than "at least", because for a NaN probability both
      // comparisons are false and only this form holds.
      EXPECT_FALSE(plain_deviate_of(threshold) < c.probability) << c.name;
    }
  }
  // probabilities all over (0, 1), the deviates' own values among them: the search starts near
  // the answer, and must give the same word as a search over all of them
  std::mt19937_64 random(22);
  // The exponent is uniform, so the probabilities spread evenly over ten orders of magnitude from
  // 1e-10 to 1 instead of crowding near 1.
  std::uniform_real_distribution<double> exponent(-10, 0);
  for (int k = 0; k < 20000; ++k) {
    double probability = std::pow(10.0, exponent(random));
    // Moves a quarter of the probabilities to within 1e-6 of 1, where the deviates run into their
    // cap.
    if (k % 4 == 1) probability = 1 - probability * 1e-6;
    // The shift keeps 31 of the 64 random bits, a word from 0 to 2^31 - 1. Its deviate as the
    // probability makes the strict comparison matter, since equality must fall outside the band.
    if (k % 4 == 2) probability = plain_deviate_of(static_cast<std::uint32_t>(random() >> 33));
    const std::uint32_t threshold = band_threshold(probability);
    // ASSERT rather than EXPECT, so a broken search stops at its first probability instead of
    // reporting up to 20000 of them.
    ASSERT_LE(threshold, BEYOND_EVERY_WORD) << probability;
    if (threshold > 0) {
      ASSERT_TRUE(plain_deviate_of(threshold - 1) < probability) << probability;
    }
    if (threshold < BEYOND_EVERY_WORD) {
      ASSERT_FALSE(plain_deviate_of(threshold) < probability) << probability;
    }
  }
  EXPECT_EQ(band_threshold(std::nan("")), 0u);
  EXPECT_EQ(band_threshold(0.0), 0u);
  EXPECT_EQ(band_threshold(smallest), 1u);  // word 0 gives 0, below every positive probability
  // Every deviate is below 1, so probability 1 must take all 2^31 words.
  EXPECT_EQ(band_threshold(1.0), BEYOND_EVERY_WORD);
}

// The records of one replicate series, for either path.
struct Records {
  std::unique_ptr<Cohort> cohort = std::make_unique<Cohort>();
  RandomGenerator generator;
  StatsTables tables;

  // Allocates and clears rows 0 to last_row. EXPECT is used because a fatal ASSERT returns a
  // value, which a constructor cannot do.
  Records(const RandomGenerator& start, std::int64_t last_row) : generator(start) {
    EXPECT_TRUE(allocate_stats_tables(tables, last_row + 1));
    clear_stats_rows(tables, last_row);
  }
  ~Records() { release_stats_tables(tables); }
  // The destructor releases the tables, so each Records must remain their single owner.
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
};

::testing::AssertionResult same_cohort(const Cohort& fast, const Cohort& plain) {
  // Starts at record 0 although the larvae are numbered from 1, so a stray write to the unused
  // record is caught as well.
  for (std::size_t i = 0; i < fast.size(); ++i) {
    // Energies may be infinite or NaN in some cases below, and a NaN never equals itself by value.
    // Bits also show a sum rounded in a different order.
    if (std::bit_cast<std::uint64_t>(fast[i].energy) !=
            std::bit_cast<std::uint64_t>(plain[i].energy) ||
        fast[i].settle_time != plain[i].settle_time ||
        fast[i].settle_site != plain[i].settle_site) {
      return ::testing::AssertionFailure()
             << "record " << i << ": " << fast[i].energy << "/" << fast[i].settle_time << "/"
             << fast[i].settle_site << " against " << plain[i].energy << "/" << plain[i].settle_time
             << "/" << plain[i].settle_site;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_tables(const StatsTables& fast, const StatsTables& plain) {
  if (fast.max_steps_run != plain.max_steps_run || fast.rows_written != plain.rows_written) {
    return ::testing::AssertionFailure()
           << "max_steps_run/rows_written " << fast.max_steps_run << "/" << fast.rows_written
           << " against " << plain.max_steps_run << "/" << plain.rows_written;
  }
  // Goes through all allocated rows and not just those written, so a path that writes past its
  // last step is caught.
  for (std::int64_t t = 0; t < plain.rows; ++t) {
    const SettleStats* rows[3][2] = {{&fast.settled[t], &plain.settled[t]},
                                     {&fast.ona[t], &plain.ona[t]},
                                     {&fast.onb[t], &plain.onb[t]}};
    for (int k = 0; k < 3; ++k) {
      const SettleStats& a = *rows[k][0];
      const SettleStats& b = *rows[k][1];
      // Exact equality is right here: both paths add up the same counts of larvae in the same
      // order.
      if (a.sum != b.sum || a.sum_sq != b.sum_sq || a.n != b.n) {
        return ::testing::AssertionFailure()
               << "table " << k << " row " << t << ": " << a.sum << "/" << a.sum_sq << "/" << a.n
               << " against " << b.sum << "/" << b.sum_sq << "/" << b.n;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Every cell holds one of the six codes or the empty value 0, drawn from a fixed stream.
DecisionTable random_table(unsigned seed) {
  const int codes[] = {CODE_DEAD,        CODE_STAY, CODE_EITHER, CODE_ADULT_ONLY, CODE_BIOFILM_ONLY,
                       CODE_REJECT_BOTH, 0};
  // The engine's raw output is fixed by the C++ standard, so a seed gives the same table on every
  // platform. Taking the remainder avoids the library distributions, whose results may differ.
  std::mt19937 pick(seed);
  DecisionTable table{};
  for (DecisionRow& row : table) {
    for (int& cell : row) cell = codes[pick() % std::size(codes)];
  }
  return table;
}

DecisionTable filled_table(int code) {
  DecisionTable table{};
  for (DecisionRow& row : table) row.fill(code);
  return table;
}

// Rows repeat in runs of five, and each run differs from the one before in a single cell, among
// the columns 4 to 12 where larvae of energy about 8 are.
DecisionTable runs_of_rows(unsigned seed) {
  // Only row 0 of the random table survives; each later row is rebuilt from the one before it.
  DecisionTable table = random_table(seed);
  for (std::size_t t = 1; t < table.size(); ++t) {
    table[t] = table[t - 1];
    if (t % 5 != 0) continue;
    // Row 5 changes column 5, row 10 column 6, and so on to row 40 and column 12; row 45 wraps
    // round to column 4.
    int& cell = table[t][4 + (t / 5) % 9];
    // The cell always changes: whatever is not CODE_EITHER becomes it, and CODE_EITHER becomes
    // CODE_STAY. Assigning a fixed code could leave two runs equal, and rules wrongly kept from
    // the previous row would go unseen.
    cell = cell == CODE_EITHER ? CODE_STAY : CODE_EITHER;
  }
  return table;
}

struct PolicyCase {
  const char* name;
  ModelParameters parameters;
  DecisionTable table;
  int replicates = 12;
  std::int64_t last_row = TMAX - 1;  // the rows the caller clears
  RandomGenerator start = seeded(2026);
  // Words a caller sets in turn before each init or before each run: the modulus, which steps to
  // 0, a negative word, which refills, and a positive word, which carries on with the table.
  enum { NEVER, BEFORE_INIT, BEFORE_RUN } set_word = NEVER;
};

// Runs the replicates on both paths from the same records and compares everything that either
// leaves behind, after every init and after every run.
void expect_paths_agree(const PolicyCase& c) {
  // An ASSERT in this function returns only from it, so the caller goes on to the next policy; the
  // trace names the one that failed.
  SCOPED_TRACE(c.name);
  Records plain(c.start, c.last_row);
  Records fast(c.start, c.last_row);
  // Used in rotation by replicate, so twelve replicates meet each word four times.
  const std::int32_t words[] = {2147483647, -5, 777};
  // Cohorts, generators and tables carry over from one replicate to the next, so state left wrong
  // by one shows up in those that follow.
  for (int rep = 0; rep < c.replicates; ++rep) {
    const std::int32_t word = words[rep % std::size(words)];
    if (c.set_word == PolicyCase::BEFORE_INIT) {
      plain.generator.random_seed = fast.generator.random_seed = word;
    }
    init_cohort_reference(*plain.cohort, c.parameters, plain.generator);
    init_cohort_fast(*fast.cohort, c.parameters, fast.generator);
    // Checked before the run, so that a fault in the initial energies is not mistaken for one in
    // the stepping.
    ASSERT_TRUE(same_cohort(*fast.cohort, *plain.cohort)) << "after init " << rep;
    ASSERT_TRUE(same_generator(fast.generator, plain.generator)) << "after init " << rep;
    if (c.set_word == PolicyCase::BEFORE_RUN) {
      plain.generator.random_seed = fast.generator.random_seed = word;
    }
    run_cohort_reference(*plain.cohort, c.parameters, c.table, plain.generator, plain.tables);
    run_cohort_fast(*fast.cohort, c.parameters, c.table, fast.generator, fast.tables);
    ASSERT_TRUE(same_cohort(*fast.cohort, *plain.cohort)) << "after run " << rep;
    ASSERT_TRUE(same_generator(fast.generator, plain.generator)) << "after run " << rep;
    ASSERT_TRUE(same_tables(fast.tables, plain.tables)) << "after run " << rep;
  }
}

TEST(CohortFast, ReplicatesOfManyPoliciesLeaveWhatTheReferenceLeaves) {
  std::vector<PolicyCase> cases;
  const ModelParameters example = worked_example();
  cases.push_back({"the worked example's solved policy", example, solved_table(example)});
  {
    ModelParameters p = example;
    // The bands cover 0.03 of the draws, so a larva that accepts both substrates is still swimming
    // after 22 steps with a chance of 0.97^22, about 0.51.
    p.adult_prop = 0.01, p.biofilm_prop = 0.02;
    cases.push_back({"a sparse environment: most larvae unsettled for many steps", p,
                     solved_table(example), 4});
  }
  {
    ModelParameters p = example;
    // Each step adds delta - gamma = 1.1, or delta - cost = 0.9 for a larva that stays, so
    // energies pass the last column well within 60 steps.
    p.delta = 1.3, p.gamma = 0.2, p.cost = 0.4;
    cases.push_back({"random codes, energies drifting past 20 and 30", p, random_table(1)});
  }
  {
    ModelParameters p = example;
    // Here a step adds -0.8, or -0.3 when staying: a larva starting at the mean of 4 reaches 0
    // after five steps without staying.
    p.delta = 0.2, p.gamma = 1.0, p.cost = 0.5, p.meanx = 4, p.stdx = 3;
    cases.push_back({"random codes, energies falling below 0", p, random_table(2)});
  }
  {
    ModelParameters p = example;
    p.delta = 0.5, p.gamma = 0.5, p.cost = 0.5;  // energies stay where they start
    p.adult_prop = 0.02, p.biofilm_prop = 0.03;
    cases.push_back({"rows repeated in runs, each run one cell apart", p, runs_of_rows(12)});
  }
  {
    ModelParameters p = example;
    // A larva settles with chance 0.7 a step, so of 1000 about 0.73 are expected after six steps.
    // The replicates thus end early, with a cohort that has emptied.
    p.adult_prop = 0.3, p.biofilm_prop = 0.4;
    cases.push_back({"everyone settles early", p, filled_table(CODE_EITHER), 30});
  }
  {
    ModelParameters p = example;
    p.adult_prop = 1.0, p.biofilm_prop = 0.5;
    cases.push_back({"adult_prop 1: every draw in the adult band", p, random_table(3)});
  }
  {
    ModelParameters p = example;
    // The sum, 0.1, lies below the adult edge of 0.2. Draws below 0.2 must still count as adult,
    // so the two thresholds come in reverse order.
    p.adult_prop = 0.2, p.biofilm_prop = -0.1;
    cases.push_back({"a negative biofilm_prop: no biofilm band", p, random_table(4)});
  }
  {
    ModelParameters p = example;
    p.adult_prop = std::nan(""), p.biofilm_prop = 0.3;
    cases.push_back({"adult_prop NaN: neither band", p, random_table(5)});
  }
  {
    ModelParameters p = example;
    p.meanx = 7.5, p.stdx = 0;
    cases.push_back({"stdx 0", p, random_table(6)});
  }
  {
    ModelParameters p = example;
    // Infinity minus infinity gives NaN, while a larva that stays gets infinity minus 1, still
    // infinite, so one policy produces both kinds of energy.
    p.delta = HUGE_VAL, p.gamma = HUGE_VAL, p.cost = 1;
    cases.push_back({"infinite energies and NaN energies", p, random_table(7)});
  }
  {
    PolicyCase spare{"a pending Gaussian spare", example, random_table(8)};
    // The value stands for the second half of an earlier pair, so init begins midway through a
    // pair instead of drawing a new one.
    spare.start.gauss_spare = 0.625f;
    spare.start.gauss_has_spare = 1;
    cases.push_back(spare);
  }
  // A word set before init is met by the Gaussian draws, one set before the run by the encounter
  // draws, so each kind has to cope with a refill.
  for (const auto when : {PolicyCase::BEFORE_INIT, PolicyCase::BEFORE_RUN}) {
    PolicyCase set{when == PolicyCase::BEFORE_INIT ? "words set before each init"
                                                   : "words set before each run",
                   example, random_table(9)};
    set.set_word = when;
    cases.push_back(set);
  }
  {
    ModelParameters p = example;
    // At most 0.004 of the larvae settle in a step, so over rows 0 to 150 more than half of the
    // 1000 are expected to remain, and the row limit ends the run.
    p.immortal = 1, p.adult_prop = 0.002, p.biofilm_prop = 0.002;
    PolicyCase immortal{"immortal mode stops at the last cleared row", p, random_table(10), 4};
    immortal.last_row = 150;
    cases.push_back(immortal);
  }
  {
    ModelParameters p = example;
    // With 0.2 settling each step, fewer than one of 1000 is expected after 31 steps, so the run
    // ends by an empty cohort long before row 400.
    p.immortal = 3, p.adult_prop = 0.1, p.biofilm_prop = 0.1;
    PolicyCase immortal{"immortal mode until everyone settles", p, filled_table(CODE_EITHER), 6};
    immortal.last_row = 400;
    cases.push_back(immortal);
  }
  for (const PolicyCase& c : cases) expect_paths_agree(c);
}

// Draws placed on the band edges. The first larva stepped takes the word in the slot that
// shuffle_out names, so forcing that slot places its draw: on the threshold word of an edge, whose
// deviate equals the probability, and on the words next to it. A `<` written as `<=`, on the
// deviates or on the words, settles that larva on the wrong substrate or not at all.
TEST(CohortFast, DrawsOnAndNextToTheBandEdgesFollowTheStrictComparison) {
  ModelParameters base = worked_example();
  base.stdx = 0;  // every larva in the same column, so that the code below applies to the first
  const double adult_edge = plain_deviate_of(644245094);    // about 0.3
  const double either_edge = plain_deviate_of(1073741825);  // about 0.5
  struct Edge {
    const char* name;
    double adult_prop;
    double biofilm_prop;
    bool biofilm;  // the edge is adult_prop + biofilm_prop, else adult_prop
    double edge;
  };
  const Edge edges[] = {
      {"adult edge", adult_edge, 0.2, false, adult_edge},
      {"biofilm edge", 0.3, either_edge - 0.3, true, either_edge},
  };
  for (const Edge& e : edges) {
    const double probability = e.biofilm ? e.adult_prop + e.biofilm_prop : e.adult_prop;
    // The biofilm edge is built as 0.3 + (either_edge - 0.3), which rounding could move off the
    // deviate. Without exact equality the test would no longer probe the edge.
    ASSERT_EQ(probability, e.edge) << e.name;
    const std::uint32_t threshold = band_threshold(probability);
    ASSERT_EQ(plain_deviate_of(threshold), e.edge) << e.name;
    // At the adult edge, threshold - 1 is an adult encounter while threshold already falls in the
    // biofilm band. Under CODE_ADULT_ONLY the larva settles on the first and swims on after the
    // second; under CODE_EITHER it settles on both, but on different substrates.
    for (const std::uint32_t word : {threshold - 1, threshold, threshold + 1}) {
      for (const int code : {CODE_EITHER, CODE_ADULT_ONLY, CODE_BIOFILM_ONLY}) {
        SCOPED_TRACE(std::string(e.name) + ", word " + std::to_string(word) + ", code " +
                     static_cast<char>(code));
        ModelParameters p = base;
        p.adult_prop = e.adult_prop, p.biofilm_prop = e.biofilm_prop;
        const DecisionTable table = filled_table(code);
        // New records from the same seed for every combination, so the runs differ only in the
        // forced word, the code and the edge.
        Records plain(seeded(31), TMAX - 1);
        Records fast(seeded(31), TMAX - 1);
        init_cohort_reference(*plain.cohort, p, plain.generator);
        init_cohort_fast(*fast.cohort, p, fast.generator);
        // This must come after init, whose own draws would use up the forced word and replace it,
        // and before the run, whose first draw takes it.
        for (RandomGenerator* g : {&plain.generator, &fast.generator}) {
          g->shuffle_table[static_cast<std::size_t>(g->shuffle_out / TABLE_DIVISOR)] =
              static_cast<std::int32_t>(word);
        }
        run_cohort_reference(*plain.cohort, p, table, plain.generator, plain.tables);
        run_cohort_fast(*fast.cohort, p, table, fast.generator, fast.tables);
        EXPECT_TRUE(same_cohort(*fast.cohort, *plain.cohort));
        EXPECT_TRUE(same_tables(fast.tables, plain.tables));
        EXPECT_TRUE(same_generator(fast.generator, plain.generator));
      }
    }
  }
}

}  // namespace
}  // namespace settle
