#include "fit/observations.h"

#include <string>

#include "base/failure.h"
#include "base/parameters.h"
#include "base/text_input.h"

namespace settle {

bool read_observed_stream(std::FILE* stream, Observations& obs) {
  std::string line;
  std::string next;
  bool any_line = false;
  int line_number = 0;  // of the piece last read; a long line is read in several pieces
  bool at_line_start = true;
  for (int r = 0; r < NOBS; ++r) {
    // At the end of the file the last line read stays in the buffer and is scanned again.
    if (read_limited_line(stream, OBSERVED_LINE_LIMIT, next)) {
      line = next;
      any_line = true;
      if (at_line_start) ++line_number;
      at_line_start = line.back() == '\n';
    }
    obs.line[r] = line_number;
    std::size_t position = 0;
    if (parse_decimal_float(line, position, obs.obs_adult[r])) {
      parse_decimal_float(line, position, obs.obs_bio[r]);
    }
  }
  return any_line;
}

bool read_observed(const std::string& path, Observations& observations, std::FILE* err) {
  std::FILE* stream = open_input(path.c_str(), "r");
  if (stream == nullptr) {
    write_failure(err, {FailureKind::CANNOT_OPEN, path});
    return false;
  }
  bool any_line = read_observed_stream(stream, observations);
  std::fclose(stream);
  if (!any_line) std::fprintf(err, "%s holds no observations.\n", path.c_str());
  return any_line;
}

}  // namespace settle
