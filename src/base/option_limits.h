#pragma once

#include <cstdint>
#include <string_view>

namespace settle {

/// The range of an option that takes a whole number. The command line and the R package both
/// check values against this table, and the help text quotes it.
struct WholeLimits {
  const char* name;  // the option's name without its leading dashes
  std::int64_t low;
  std::int64_t high;
};

inline constexpr WholeLimits WHOLE_LIMITS[] = {
    {"seed", 0, 2147483647},  // the generator's seeds
    {"restarts", 0, 1000},   {"max-evaluations", 1, 100000000}, {"starts", 1, 1000},
    {"max-starts", 1, 1000}, {"population", 2, 1000000},        {"profile-points", 3, 1001},
    {"threads", 1, 1024},
};

/// The limits of the option called `name` (without dashes); a name that the table does not hold
/// stops the compilation where it is a constant.
constexpr const WholeLimits& whole_limits(std::string_view name) {
  for (const WholeLimits& limits : WHOLE_LIMITS) {
    if (name == limits.name) return limits;
  }
  throw "an option without limits";
}

}  // namespace settle
