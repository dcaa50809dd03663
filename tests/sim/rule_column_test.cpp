#include "sim/rule_column.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sim/cohort.h"

namespace settle {
namespace {

// The column the cohort's reference step reads, with XCOLS for its -1 beyond the table.
std::size_t reference_column(double energy) {
  const int column = decision_column(energy);
  return static_cast<std::size_t>(column < 0 ? XCOLS : column);
}

// The path this machine runs, the portable one that other machines run, and the reference step's
// column agree on every energy: whole values and their neighbours on both sides, the edges of the
// table, what is not a number, and energies drawn across and beyond the table.
TEST(RuleColumn, EveryPathReadsTheReferenceColumn) {
  std::vector<double> energies{0.0,
                               -0.0,
                               NAN,
                               -NAN,
                               HUGE_VAL,
                               -HUGE_VAL,
                               1e300,
                               -1e300,
                               1e-300,
                               -1e-300,
                               std::numeric_limits<double>::denorm_min()};
  for (int whole = -2; whole <= XCOLS + 2; ++whole) {
    const double at = whole;
    energies.insert(energies.end(),
                    {at, std::nextafter(at, -HUGE_VAL), std::nextafter(at, HUGE_VAL)});
  }
  std::mt19937_64 random(20261226);
  std::uniform_real_distribution<double> across(-5.0, XCOLS + 5.0);
  for (int n = 0; n < 100000; ++n) energies.push_back(across(random));
  for (const double energy : energies) {
    const std::size_t want = reference_column(energy);
    EXPECT_EQ(rule_column(energy), want) << energy;
    EXPECT_EQ(rule_column_portable(energy), want) << energy;
  }
}

}  // namespace
}  // namespace settle
