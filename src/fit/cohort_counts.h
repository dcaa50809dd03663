#pragma once

#include <vector>

namespace settle {

/// One observed cohort as a multinomial over cells: at each observation step, the larvae that
/// settled on each substrate since the step before (the first: since release), and at the end
/// the larvae not settled by the last step. Counts need not be whole numbers.
struct CohortCounts {
  double larvae = 0;       // the cohort's size, N: the cells add up to it
  std::vector<int> steps;  // increasing, each from 0 to TMAX - 1
  std::vector<double> adult;
  std::vector<double> biofilm;
  double unsettled = 0;
};

/// The number of cells: two per observation step and the larvae not settled.
inline int cell_count(const CohortCounts& counts) {
  return 2 * static_cast<int>(counts.steps.size()) + 1;
}

}  // namespace settle
