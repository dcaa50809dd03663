/*
 * Scores a cohort's settlement counts against an expected curve as a multinomial deviance. One
 * route walks a finished curve; the other receives rows while the curve is being made and can end
 * it early. Both turn cumulative rows into cell probabilities by subtracting the previous observed
 * row, and both add cells in the same order, so their rounding agrees; a change to one must be
 * made in the other.
 */
#include "fit/multinomial.h"

#include <cmath>

#include "sim/cohort.h"

namespace settle {

double multinomial_term(double count, double larvae, double probability) {
  // Returning before the logarithm matters: 0 * log(0) would be NaN.
  if (count == 0) return 0;
  // The negated test also catches a NaN probability. Otherwise, 30 of 100 larvae at probability
  // 0.25 give 30 ln(30 / 25), about 5.47.
  if (!(probability > 0)) return HUGE_VAL;
  return count * std::log(count / (larvae * probability));
}

namespace {

// Calls cell(count, probability) for every cell: adult then biofilm at each observation step,
// then the larvae not settled by the last.
template <class Cell>
void for_each_cell(const ExpectedCurve& curve, const CohortCounts& counts, Cell cell) {
  double adult_before = 0;
  double biofilm_before = 0;
  for (std::size_t i = 0; i < counts.steps.size(); ++i) {
    const ExpectedRow& row = curve.rows[counts.steps[i]];
    cell(counts.adult[i], (row.ona - adult_before) / NLARVAE);
    cell(counts.biofilm[i], (row.onb - biofilm_before) / NLARVAE);
    adult_before = row.ona;
    biofilm_before = row.onb;
  }
  // The increments telescope, so all the probabilities add up to 1 apart from rounding.
  cell(counts.unsettled, (NLARVAE - adult_before - biofilm_before) / NLARVAE);
}

}  // namespace

double multinomial_score(const ExpectedCurve& curve, const CohortCounts& counts) {
  double total = 0;
  for_each_cell(curve, counts, [&](double count, double probability) {
    total += multinomial_term(count, counts.larvae, probability);
  });
  return total;
}

namespace {

// Adds each observation step's two cells as the curve makes the step's row, and the unsettled
// cell after the last; ends the curve there, or at the first cell that makes the sum infinite.
class CellScore final : public ExpectedRowSink {
 public:
  explicit CellScore(const CohortCounts& counts) : counts_(counts) {}
  bool take(std::int64_t t, const ExpectedRow& row) override {
    // Skipped rows leave the previous values alone, so with steps 0 and 2 the second increment
    // spans steps 1 and 2.
    if (next_ == counts_.steps.size() || t != counts_.steps[next_]) return true;
    add(counts_.adult[next_], (row.ona - adult_before_) / NLARVAE);
    add(counts_.biofilm[next_], (row.onb - biofilm_before_) / NLARVAE);
    adult_before_ = row.ona;
    biofilm_before_ = row.onb;
    if (++next_ == counts_.steps.size()) {
      add(counts_.unsettled, (NLARVAE - adult_before_ - biofilm_before_) / NLARVAE);
      return false;
    }
    return std::isfinite(total);
  }
  bool reads_settled() const override { return false; }
  double total = 0;

 private:
  void add(double count, double probability) {
    total += multinomial_term(count, counts_.larvae, probability);
  }
  const CohortCounts& counts_;
  std::size_t next_ = 0;
  double adult_before_ = 0;
  double biofilm_before_ = 0;
};

}  // namespace

double multinomial_search_score(const DecisionTable& table, const ModelParameters& parameters,
                                ExpectedWorkspace& workspace, const CohortCounts& counts) {
  // With no steps, back() below would be undefined; the unsettled cell then has the whole
  // probability.
  if (counts.steps.empty()) return multinomial_term(counts.unsettled, counts.larvae, 1);
  CellScore score(counts);
  expected_steps(table, parameters, counts.steps.back(), CurveEnd::AT_LAST_ROW, workspace, score);
  return score.total;
}

GoodnessOfFit goodness_of_fit(const ExpectedCurve& curve, const CohortCounts& counts) {
  GoodnessOfFit goodness;
  goodness.deviance = 2 * multinomial_score(curve, counts);
  for_each_cell(curve, counts, [&](double, double probability) {
    if (!(probability > 0)) return;
    ++goodness.cells;
    // For example, 100 larvae at probability 0.04 expect 4, a small cell.
    if (counts.larvae * probability < 5) ++goodness.small_cells;
  });
  return goodness;
}

int deviance_degrees_of_freedom(const GoodnessOfFit& goodness, int determined_parameters) {
  return goodness.cells - 1 - determined_parameters;
}

}  // namespace settle
