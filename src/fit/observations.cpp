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
  for (int r = 0; r < NOBS; ++r) {
    // At the end of the file the last line read stays in the buffer and is scanned again.
    if (read_limited_line(stream, OBSERVED_LINE_LIMIT, next)) {
      line = next;
      any_line = true;
    }
    std::size_t position = 0;
    if (parse_decimal_float(line, position, obs.obs_adult[r])) {
      parse_decimal_float(line, position, obs.obs_bio[r]);
    }
  }
  return any_line;
}

bool read_observed(Observations& observations, std::FILE* err) {
  std::FILE* stream = open_input("observed.txt", "r");
  if (stream == nullptr) {
    write_failure(err, {FailureKind::CANNOT_OPEN, "observed.txt"});
    return false;
  }
  bool any_line = read_observed_stream(stream, observations);
  std::fclose(stream);
  if (!any_line) std::fputs("observed.txt holds no observations.\n", err);
  return any_line;
}

}  // namespace settle
