/*
 * Prints the expected settlement curve as text while it is computed: expected_steps hands each row
 * to a sink that formats it at once, so the whole curve is never held here.
 */
#include "sim/expected_report.h"

#include "model/horizon.h"

namespace settle {

namespace {

class RowLines final : public ExpectedRowSink {
 public:
  explicit RowLines(std::FILE* stream) : stream_(stream) {}
  // Returning false would make expected_steps stop after this row.
  bool take(std::int64_t t, const ExpectedRow& r) override {
    std::fprintf(stream_, "%d %.6f %.6f %.6f\n", static_cast<int>(t), r.settled, r.ona, r.onb);
    return true;
  }

 private:
  std::FILE* stream_;
};

}  // namespace

std::int64_t expected_file_rows(const DecisionTable& table, const ModelParameters& p,
                                ExpectedWorkspace& workspace, ExpectedRowSink& sink) {
  // With AT_LAST_ROW the rows run on to the last one even when no interval is left, repeating the
  // final totals.
  const CurveEnd end = p.immortal != 0 ? CurveEnd::WHEN_NOTHING_CAN_SETTLE : CurveEnd::AT_LAST_ROW;
  return expected_steps(table, p, last_recorded_row(p), end, workspace, sink);
}

void write_expected_file(std::FILE* stream, const DecisionTable& table, const ModelParameters& p,
                         ExpectedWorkspace& workspace) {
  std::fputs("time settled ona onb\n", stream);
  RowLines lines(stream);
  expected_file_rows(table, p, workspace, lines);
}

}  // namespace settle
