#include "numeric/random_deviates.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace settle {
namespace {

constexpr std::int32_t MODULUS = GENERATOR_MODULUS;
constexpr std::int32_t MULTIPLIER = GENERATOR_MULTIPLIER;
// MODULUS = MULTIPLIER * QUOTIENT + REMAINDER with REMAINDER < QUOTIENT, which keeps every
// intermediate of the step inside 32 bits.
constexpr std::int32_t QUOTIENT = 127773;
constexpr std::int32_t REMAINDER = 2836;
static_assert(QUOTIENT == MODULUS / MULTIPLIER && REMAINDER == MODULUS % MULTIPLIER);

constexpr int TABLE_SIZE = static_cast<int>(SHUFFLE_TABLE_SIZE);
constexpr int WARM_UP_STEPS = 8;  // the first states after a seed are too regular to keep
// Splits the state range into TABLE_SIZE equal slices, so a word's slice is its table index.
constexpr std::int32_t TABLE_DIVISOR = 1 + (MODULUS - 1) / TABLE_SIZE;
static_assert(TABLE_DIVISOR == 67108864 && (MODULUS - 1) / TABLE_DIVISOR == TABLE_SIZE - 1);

// w is the state word being reseeded; on return it holds the state that filled entry 0.
void fill_shuffle_table(RandomGenerator& g, std::int32_t& w) {
  // A zero word, a positive word met before the first fill and the most negative word (whose
  // negation does not exist in 32 bits) all start from 1. So does a magnitude of 2147483647: it is
  // the modulus, congruent to 0, from which every step would give 0 and the draw would return 0.
  const bool has_state_magnitude =
      w < 0 && w != std::numeric_limits<std::int32_t>::min() && w != -MODULUS;
  w = has_state_magnitude ? -w : 1;
  for (int j = TABLE_SIZE + WARM_UP_STEPS - 1; j >= 0; --j) {
    w = minimal_standard_step(w);
    if (j < TABLE_SIZE) g.shuffle_table[static_cast<std::size_t>(j)] = w;
  }
  g.shuffle_out = g.shuffle_table[0];
}

}  // namespace

std::int32_t minimal_standard_step(std::int32_t s) {
  const std::int32_t k = s / QUOTIENT;
  s = MULTIPLIER * (s - k * QUOTIENT) - REMAINDER * k;
  if (s < 0) s += MODULUS;
  return s;
}

float uniform_deviate(RandomGenerator& g) {
  std::int32_t w = g.random_seed;
  if (w <= 0 || g.shuffle_out == 0) fill_shuffle_table(g, w);
  w = minimal_standard_step(w);
  // Table words come from the step, so they lie in 0..MODULUS - 1 and the index in 0..31.
  const auto j = static_cast<std::size_t>(g.shuffle_out / TABLE_DIVISOR);
  g.shuffle_out = g.shuffle_table[j];
  g.shuffle_table[j] = w;
  g.random_seed = w;
  return deviate_of_word(g.shuffle_out);
}

float gauss_deviate(RandomGenerator& g) {
  if (g.gauss_has_spare != 0) {
    g.gauss_has_spare = 0;
    return g.gauss_spare;
  }
  float a = 0.0f;
  float b = 0.0f;
  float r = 0.0f;
  // Accept only points strictly inside the unit circle; the centre has no finite logarithm.
  do {
    a = 2.0f * uniform_deviate(g) - 1.0f;
    b = 2.0f * uniform_deviate(g) - 1.0f;
    r = a * a + b * b;
  } while (r >= 1.0f || r == 0.0f);
  const double r_wide = r;
  const auto fac = static_cast<float>(std::sqrt(-2.0 * std::log(r_wide) / r_wide));
  g.gauss_spare = a * fac;
  g.gauss_has_spare = 1;
  return b * fac;
}

void seed_generator(RandomGenerator& g, std::int64_t clock_seconds) {
  // The state word is the negation of the clock's low 32 bits, wrapped into the signed 32-bit
  // range: what a C int conversion of the negated clock gives. It is exact for clock values
  // 0..2147483647, and unsigned arithmetic keeps every other value defined (2^31 gives the most
  // negative word, which starts from 1).
  const auto low_bits = static_cast<std::uint32_t>(clock_seconds);
  g.random_seed = static_cast<std::int32_t>(0u - low_bits);
  // A negative word makes this draw fill the table.
  static_cast<void>(uniform_deviate(g));
}

}  // namespace settle
