/*
 * Builds test inputs and the results expected from them: decision tables with the same row
 * throughout, code strings of fixed length, parameter sets, and cumulative settlement curves
 * computed without random draws.
 */
#include "support/curve_fixtures.h"

#include "sim/cohort.h"

namespace settle::testing {

DecisionTable table_of(const std::string& columns) {
  DecisionRow row{};
  // The character '0' becomes the number 0, which columns beyond the string hold too.
  for (std::size_t x = 0; x < columns.size(); ++x) row[x] = columns[x] == '0' ? 0 : columns[x];
  DecisionTable table{};
  table.fill(row);
  return table;
}

std::vector<ExpectedRow> curve_of_codes(const std::string& codes, double fraction) {
  std::vector<ExpectedRow> rows;
  ExpectedRow total;
  double unsettled = NLARVAE * fraction;
  for (char code : codes) {
    double adult = code == 'A' || code == 'E' ? BELOW_QUARTER : 0;
    double biofilm = code == 'B' || code == 'E' ? BELOW_HALF - BELOW_QUARTER : 0;
    total.ona += unsettled * adult;
    total.onb += unsettled * biofilm;
    total.settled += unsettled * (adult + biofilm);
    // The next step draws only on the larvae left over, so under repeated 'E' the totals grow by
    // ever smaller amounts.
    unsettled *= 1 - (adult + biofilm);
    rows.push_back(total);
  }
  return rows;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string steps(std::string head, char rest) {
  // Also cuts a head longer than TMAX.
  head.resize(TMAX, rest);
  return head;
}

ModelParameters hand_parameters(double meanx, double delta, double gamma, double cost) {
  ModelParameters p;
  p.adult_prop = 0.25, p.biofilm_prop = 0.25;
  p.meanx = meanx, p.stdx = 0;
  p.delta = delta, p.gamma = gamma, p.cost = cost;
  return p;
}

}  // namespace settle::testing
