/*
 * Simulates a cohort of larvae settling under a decision table and sums, per time step, the
 * settled counts of successive replicates. The tables must be allocated and then cleared before
 * the first replicate, because replicates run only up to the last cleared row. Each replicate
 * draws fresh energies, then steps the larvae until a limit in replicate_runs_step ends it, adding
 * its running totals to one row per step. The public init and run calls forward to the fast path,
 * while the reference forms spell out the same rules here.
 */
#include "sim/cohort.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sim/fast_cohort.h"

namespace settle {

std::int64_t stats_table_rows(int run_horizon) {
  // Widened to 64 bits before the 1 is added: a horizon of 2147483647 gives 2147483648 rows.
  std::int64_t longest = run_horizon > TMAX ? run_horizon : TMAX;
  return longest + 1;
}

bool allocate_stats_tables(StatsTables& tables, std::int64_t rows) {
  // The old pointers are overwritten, not freed, so tables already held must be released first.
  tables = StatsTables{};
  if (rows < 1) return false;
  auto count = static_cast<std::size_t>(rows);
  // calloc hands out zero pages lazily, so rows that no replicate reaches cost no memory.
  tables.settled = static_cast<SettleStats*>(std::calloc(count, sizeof(SettleStats)));
  tables.ona = static_cast<SettleStats*>(std::calloc(count, sizeof(SettleStats)));
  tables.onb = static_cast<SettleStats*>(std::calloc(count, sizeof(SettleStats)));
  tables.rows = rows;
  if (tables.settled == nullptr || tables.ona == nullptr || tables.onb == nullptr) {
    release_stats_tables(tables);
    return false;
  }
  return true;
}

void release_stats_tables(StatsTables& tables) {
  std::free(tables.settled);
  std::free(tables.ona);
  std::free(tables.onb);
  tables = StatsTables{};
}

void clear_stats_rows(StatsTables& tables, std::int64_t last_row) {
  if (last_row >= tables.rows) last_row = tables.rows - 1;
  // Only rows that replicates have written need zeroing: with rows_written 40 and last_row 99, 40
  // rows are cleared. With last_row 10, rows 11 to 39 keep old sums, but last_cleared_row keeps
  // replicates out of them.
  std::int64_t dirty = last_row + 1 < tables.rows_written ? last_row + 1 : tables.rows_written;
  if (dirty > 0) {
    std::size_t bytes = static_cast<std::size_t>(dirty) * sizeof(SettleStats);
    std::memset(static_cast<void*>(tables.settled), 0, bytes);
    std::memset(static_cast<void*>(tables.ona), 0, bytes);
    std::memset(static_cast<void*>(tables.onb), 0, bytes);
  }
  tables.last_cleared_row = last_row;
}

namespace {

void add_count(SettleStats& row, int count) {
  row.sum += count;
  row.sum_sq += count * count;
  row.n += 1;
}

}  // namespace

bool replicate_runs_step(const ModelParameters& p, const StatsTables& tables, int settled,
                         std::int64_t t) {
  return settled < NLARVAE && (t < TMAX || p.immortal != 0) && t <= tables.last_cleared_row;
}

void record_step(StatsTables& tables, std::int64_t t, int settled, int ona, int onb) {
  add_count(tables.settled[t], settled);
  add_count(tables.ona[t], ona);
  add_count(tables.onb[t], onb);
  if (t + 1 > tables.rows_written) tables.rows_written = t + 1;
}

int decision_column(double energy) {
  double level = std::floor(energy);
  // Below the axis (or not a number) the larva reads level 0, where it is dead.
  if (!(level >= 0)) return 0;
  // Tested before the cast, since converting a double outside the range of int is undefined.
  if (level >= XCOLS) return -1;
  return static_cast<int>(level);
}

void init_cohort(Cohort& cohort, const ModelParameters& p, RandomGenerator& generator) {
  init_cohort_fast(cohort, p, generator);
}

void run_cohort(Cohort& cohort, const ModelParameters& p, const DecisionTable& table,
                RandomGenerator& generator, StatsTables& tables) {
  run_cohort_fast(cohort, p, table, generator, tables);
}

void init_cohort_reference(Cohort& cohort, const ModelParameters& p, RandomGenerator& generator) {
  for (int i = 1; i <= NLARVAE; ++i) {
    float g = gauss_deviate(generator);
    Larva& larva = cohort[i];
    larva.energy = clamp_energy(g * p.stdx + p.meanx, 0, XMAX);
    larva.settle_time = 0;
    larva.settle_site = -1;
  }
}

namespace {

struct Counts {
  int settled = 0;
  int ona = 0;
  int onb = 0;
};

// The site a larva with code `code` settles on after drawing `r`, or -1 when it stays unsettled.
int settlement_site(int code, double r, const ModelParameters& p) {
  // One draw decides both the substrate met and the outcome. With adult_prop 0.2 and biofilm_prop
  // 0.3, a draw of 0.35 meets biofilm, so a larva with CODE_ADULT_ONLY stays unsettled.
  if (r < p.adult_prop) return (code == CODE_EITHER || code == CODE_ADULT_ONLY) ? 1 : -1;
  if (r < p.adult_prop + p.biofilm_prop) {
    return (code == CODE_EITHER || code == CODE_BIOFILM_ONLY) ? 0 : -1;
  }
  return -1;
}

// Steps every active larva once; a settled larva is exchanged with the last active record, and
// the larva brought in from there is stepped next.
void step_cohort(Cohort& cohort, const ModelParameters& p, const DecisionRow& row, int t,
                 RandomGenerator& generator, int& last_active, Counts& counts) {
  int cursor = 1;
  while (cursor <= last_active) {
    Larva& larva = cohort[cursor];
    int column = decision_column(larva.energy);
    // read the code before the energy changes: the step's cost depends on it
    int code = column < 0 ? 0 : row[column];
    larva.energy = larva.energy + (code == CODE_STAY ? p.delta - p.cost : p.delta - p.gamma);
    // Drawn even when the code rules out settling, so the sequence of draws does not depend on the
    // codes.
    double r = uniform_deviate(generator);
    int site = settlement_site(code, r, p);
    if (site < 0) {
      ++cursor;
      continue;
    }
    larva.settle_time = t;
    larva.settle_site = site;
    ++counts.settled;
    ++(site == 1 ? counts.ona : counts.onb);
    // The settle fields are written before this exchange, because `larva` refers to the slot, not
    // the larva. With cursor 2 and last_active 5, the settled larva moves to slot 5 and the one
    // from there is stepped next at slot 2.
    cohort[0] = cohort[last_active];
    cohort[last_active] = cohort[cursor];
    cohort[cursor] = cohort[0];
    --last_active;
  }
}

}  // namespace

void run_cohort_reference(Cohort& cohort, const ModelParameters& p, const DecisionTable& table,
                          RandomGenerator& generator, StatsTables& tables) {
  Counts counts;
  int last_active = NLARVAE;
  std::int64_t t = 0;
  for (; replicate_runs_step(p, tables, counts.settled, t); ++t) {
    // Immortal mode may run past TMAX, so it reads row 0 at every step.
    const DecisionRow& row = table[p.immortal != 0 ? 0 : t];
    step_cohort(cohort, p, row, static_cast<int>(t), generator, last_active, counts);
    record_step(tables, t, counts.settled, counts.ona, counts.onb);
  }
  // After the loop t is the number of steps run: steps 0 to 11 leave 12.
  if (t > tables.max_steps_run) tables.max_steps_run = t;
}

}  // namespace settle
