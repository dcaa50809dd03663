#pragma once

#include <cstdio>

#include "base/parameters.h"
#include "model/model_state.h"

namespace settle {

/// Writes the header line and the parameter line of the decision matrix file.
void write_matrix_header(std::FILE* stream, const ModelParameters& parameters);

/// Writes the decision chart, energy 20 at the top down to 0, time 0..TMAX left to right; the
/// last line, the axis label, has no line end.
void print_decision_chart(std::FILE* stream, const DecisionTable& decision_table);

}  // namespace settle
