/*
 * Takes a thread count from the environment if it parses cleanly, else counts the affinity mask,
 * else settles for one.
 */
#include "fit/threads.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace settle {

int available_threads() {
  if (const char* slurm = std::getenv("SLURM_CPUS_PER_TASK")) {
    char* end = nullptr;
    const long cpus = std::strtol(slurm, &end, 10);
    // Out-of-range values are passed over, not clamped: "2000" exceeds 1024 and "8x" leaves end at
    // the x, so both fall through to the mask.
    if (end != slurm && *end == '\0' && cpus > 0 && cpus <= MAX_FIT_THREADS) {
      return static_cast<int>(cpus);
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::clamp(CPU_COUNT(&set), 1, MAX_FIT_THREADS);
  }
  return 1;
}

}  // namespace settle
