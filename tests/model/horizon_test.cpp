/*
 * Checks how the immortal parameter sets both the horizon and the last recorded row, up to the
 * limits of int.
 */
#include "model/horizon.h"

#include <gtest/gtest.h>

#include <climits>

namespace settle {
namespace {

TEST(Horizon, ImmortalStepsFromOneElseTheModelHorizon) {
  struct Case {
    int immortal;
    int horizon;
    std::int64_t last_row;
  } cases[] = {
      {INT_MIN, TMAX, TMAX}, {-1, TMAX, TMAX},   {0, TMAX, TMAX - 1},        {1, 1, 1}, {2, 2, 2},
      {TMAX, TMAX, TMAX},    {1000, 1000, 1000}, {INT_MAX, INT_MAX, INT_MAX}};
  // Zero is the one case where the two differ: the horizon is TMAX, the last row TMAX - 1.
  for (const Case& c : cases) {
    ModelParameters p;
    p.immortal = c.immortal;
    EXPECT_EQ(horizon_of(p), c.horizon) << "immortal " << c.immortal;
    EXPECT_EQ(last_recorded_row(p), c.last_row) << "immortal " << c.immortal;
  }
}

}  // namespace
}  // namespace settle
