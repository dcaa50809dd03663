#pragma once

#include <array>
#include <cstdint>

namespace settle {

/// The run's one stream of random numbers; value-initialised it is unfilled, and the first uniform
/// draw fills its shuffle table.
struct RandomGenerator {
  std::int32_t random_seed = 0;                  // state word; 0 or less asks for a refill
  std::array<std::int32_t, 32> shuffle_table{};  // private to uniform_deviate
  std::int32_t shuffle_out = 0;                  // word last taken from the table; 0: never filled
  float gauss_spare = 0.0f;                      // second deviate of the last accepted pair
  int gauss_has_spare = 0;                       // non-zero while gauss_spare is undelivered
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
