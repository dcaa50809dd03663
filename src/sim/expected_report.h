#pragma once

#include <cstdio>

#include "base/parameters.h"
#include "model/model_state.h"
#include "sim/expected_settlement.h"

namespace settle {

/// Hands the rows of the curve file to `sink`: every row up to the last row a replicate may record
/// (last_recorded_row); in immortal mode the rows end earlier, after the first row at which fewer
/// than 1e-9 larvae are expected unsettled that can still settle. Returns the number of rows.
std::int64_t expected_file_rows(const DecisionTable& table, const ModelParameters& parameters,
                                ExpectedWorkspace& workspace, ExpectedRowSink& sink);

/// Writes the curve file: the header and one line per row of expected_file_rows.
void write_expected_file(std::FILE* stream, const DecisionTable& table,
                         const ModelParameters& parameters, ExpectedWorkspace& workspace);

}  // namespace settle
