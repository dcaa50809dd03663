#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace settle {

// The generator: a multiplicative congruential stream modulo a prime, shuffled through a table.
// Its state words run over 1..GENERATOR_MODULUS - 1, each once per period; the fast path and the
// exact curve read these constants and the scaling of a word too.
constexpr std::int32_t GENERATOR_MODULUS = 2147483647;  // 2^31 - 1, prime
constexpr std::int32_t GENERATOR_MULTIPLIER = 16807;
constexpr std::size_t SHUFFLE_TABLE_SIZE = 32;
constexpr double WORD_SCALE = 4.656612875245797e-10;
static_assert(WORD_SCALE == 1.0 / GENERATOR_MODULUS);
// Larger values are returned as this one, so that no deviate rounds to 1 in single precision.
constexpr double DEVIATE_CAP = 1.0 - 1.2e-7;

/// The deviate that a uniform draw makes of the table word it takes.
inline float deviate_of_word(std::int64_t word) {
  const double v = static_cast<double>(word) * WORD_SCALE;
  return v > DEVIATE_CAP ? static_cast<float>(DEVIATE_CAP) : static_cast<float>(v);
}

/// The run's one stream of random numbers; value-initialised it is unfilled, and the first uniform
/// draw fills its shuffle table.
struct RandomGenerator {
  std::int32_t random_seed = 0;  // state word; 0 or less asks for a refill
  std::array<std::int32_t, SHUFFLE_TABLE_SIZE> shuffle_table{};  // private to uniform_deviate
  std::int32_t shuffle_out = 0;  // word last taken from the table; 0: never filled
  float gauss_spare = 0.0f;      // second deviate of the last accepted pair
  int gauss_has_spare = 0;       // non-zero while gauss_spare is undelivered
};

/// Returns s * 16807 modulo 2147483647 for s in 1..2147483646, with 32-bit arithmetic only.
std::int32_t minimal_standard_step(std::int32_t s);

/// Returns a deviate uniform on [1/2147483647, 0.99999988], first refilling the table from the
/// magnitude of g.random_seed when that is 0 or less or the table was never filled.
float uniform_deviate(RandomGenerator& g);

/// Returns a standard normal deviate: the pending spare without drawing, else the first of a new
/// pair.
float gauss_deviate(RandomGenerator& g);

/// Sets g.random_seed to the negated clock value and fills the table by one discarded uniform draw.
void seed_generator(RandomGenerator& g, std::int64_t clock_seconds);

}  // namespace settle
