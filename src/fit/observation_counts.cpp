#include "fit/observation_counts.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "base/parameters.h"
#include "base/text_input.h"
#include "model/model_state.h"

namespace settle {

namespace {

// A line of a counts file is never longer than this in any file a person writes; a longer piece
// is read as a line of its own and refused as a row that does not read.
constexpr std::size_t COUNTS_LINE_LIMIT = 4096;

// A proportion as a message shows it: four decimals, as observation files hold them, unless
// that would hide a difference the checks see.
std::string proportion_text(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  if (std::strtof(text, nullptr) != value) std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// A sum of two proportions: four decimals, unless it would read as 1.
std::string sum_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  if (std::string(text) == "1.0000") std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string number_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// The sum of two proportions that were rounded to single precision from decimals adding to
// exactly 1 can lie this far above 1.
constexpr double SUM_SLACK = 1e-6;

// Checks that `value` (a proportion or a number of larvae) is a number at or above the row
// before's; false after one line on `err`.
bool cumulative(double value, double before, int before_line, const std::string& what,
                const std::string& value_text, const std::string& before_text,
                const std::string& where, std::FILE* err) {
  if (std::isnan(value)) {
    std::fprintf(err, "%s: the %s is not a number.\n", where.c_str(), what.c_str());
    return false;
  }
  if (value >= before) return true;
  if (before_line == 0) {
    std::fprintf(err, "%s: the %s %s is below 0.\n", where.c_str(), what.c_str(),
                 value_text.c_str());
  } else {
    std::fprintf(err, "%s: the %s %s is below line %d's %s; the observations must be cumulative.\n",
                 where.c_str(), what.c_str(), value_text.c_str(), before_line, before_text.c_str());
  }
  return false;
}

std::string location(const std::string& path, int line) {
  return path + ", line " + std::to_string(line);
}

}  // namespace

bool counts_from_proportions(const Observations& o, double larvae, const std::string& path,
                             CohortCounts& counts, std::FILE* err) {
  counts = CohortCounts{};
  counts.larvae = larvae;
  float adult_before = 0;
  float biofilm_before = 0;
  int line_before = 0;
  for (int r = 0; r < NOBS; ++r) {
    const float a = o.obs_adult[r];
    const float b = o.obs_bio[r];
    const std::string where = location(path, o.line[r]);
    if (!cumulative(a, adult_before, line_before, "adult proportion", proportion_text(a),
                    proportion_text(adult_before), where, err) ||
        !cumulative(b, biofilm_before, line_before, "biofilm proportion", proportion_text(b),
                    proportion_text(biofilm_before), where, err)) {
      return false;
    }
    const double sum = double{a} + double{b};
    if (!(sum <= 1 + SUM_SLACK)) {
      std::fprintf(err, "%s: the proportions %s and %s add up to %s, above 1.\n", where.c_str(),
                   proportion_text(a).c_str(), proportion_text(b).c_str(), sum_text(sum).c_str());
      return false;
    }
    counts.steps.push_back(2 * r);
    counts.adult.push_back(larvae * (double{a} - double{adult_before}));
    counts.biofilm.push_back(larvae * (double{b} - double{biofilm_before}));
    adult_before = a;
    biofilm_before = b;
    line_before = o.line[r];
  }
  counts.unsettled = std::fmax(0.0, larvae * (1 - double{adult_before} - double{biofilm_before}));
  return true;
}

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The whole word as a plain decimal number; false when it is not one.
bool whole_word_number(const std::string& word, double& value) {
  std::size_t position = 0;
  return decimal_real_length(word, 0) == word.size() && parse_decimal_real(word, position, value);
}

// One count row after the check against the row before.
struct CountRow {
  int line = 0;
  int step = -1;
  double adult = 0;
  double biofilm = 0;
};

// Reads and checks the row on `line`; false after one line on `err`.
bool take_count_row(const std::vector<std::string>& words, const std::string& where,
                    const CountRow& before, double larvae, CountRow& row, std::FILE* err) {
  double step = 0;
  if (words.size() != 3 || !whole_word_number(words[0], step) ||
      !whole_word_number(words[1], row.adult) || !whole_word_number(words[2], row.biofilm)) {
    std::fprintf(err,
                 "%s: a row holds three numbers: the step and the numbers settled on adult and "
                 "on biofilmed substrate by its end.\n",
                 where.c_str());
    return false;
  }
  if (!(step >= 0 && step <= TMAX - 1) || step != std::floor(step)) {
    std::fprintf(err, "%s: step %s must be a whole number from 0 to %d.\n", where.c_str(),
                 words[0].c_str(), TMAX - 1);
    return false;
  }
  row.step = static_cast<int>(step);
  if (before.line > 0 && row.step <= before.step) {
    std::fprintf(err, "%s: step %d must come after line %d's step %d; the steps must increase.\n",
                 where.c_str(), row.step, before.line, before.step);
    return false;
  }
  if (!cumulative(row.adult, before.adult, before.line, "adult number", words[1],
                  number_text(before.adult), where, err) ||
      !cumulative(row.biofilm, before.biofilm, before.line, "biofilm number", words[2],
                  number_text(before.biofilm), where, err)) {
    return false;
  }
  if (!(row.adult + row.biofilm <= larvae)) {
    std::fprintf(err, "%s: the numbers %s and %s add up to more than real_N, %s.\n", where.c_str(),
                 words[1].c_str(), words[2].c_str(), number_text(larvae).c_str());
    return false;
  }
  return true;
}

bool is_counts_header(const std::string& line) {
  return words_of(line) == std::vector<std::string>{"step", "adult", "biofilm"};
}

}  // namespace

bool has_counts_header(const std::string& path) {
  std::FILE* stream = open_input(path.c_str(), "r");
  if (stream == nullptr) return false;
  std::string line;
  read_limited_line(stream, COUNTS_LINE_LIMIT, line);
  std::fclose(stream);
  // The header as an editor shows it: a byte-order mark before it shows as nothing.
  drop_byte_order_mark(line);
  return is_counts_header(line);
}

bool read_counts_file(const std::string& path, double larvae, CohortCounts& counts,
                      std::FILE* err) {
  std::FILE* stream = open_input(path.c_str(), "r");
  if (stream == nullptr) {
    std::fprintf(err, "Cannot open %s.\n", path.c_str());
    return false;
  }
  const bool good = read_counts_stream(stream, path, larvae, counts, err);
  std::fclose(stream);
  return good;
}

bool read_counts_stream(std::FILE* stream, const std::string& path, double larvae,
                        CohortCounts& counts, std::FILE* err) {
  counts = CohortCounts{};
  counts.larvae = larvae;
  std::string line;
  read_limited_line(stream, COUNTS_LINE_LIMIT, line);  // the header
  CountRow before;
  bool good = true;
  // The lines as an editor counts them: the pieces of a line longer than the limit share its
  // number, so that the lines after it are named by their own.
  int number = 1;
  bool line_ended = !line.empty() && line.back() == '\n';
  while (good && read_limited_line(stream, COUNTS_LINE_LIMIT, line)) {
    if (line_ended) ++number;
    line_ended = line.back() == '\n';
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    CountRow row;
    row.line = number;
    good = take_count_row(words, location(path, number), before, larvae, row, err);
    if (!good) break;
    counts.steps.push_back(row.step);
    counts.adult.push_back(row.adult - before.adult);
    counts.biofilm.push_back(row.biofilm - before.biofilm);
    before = row;
  }
  if (good && counts.steps.empty()) {
    std::fprintf(err, "%s holds no observations.\n", path.c_str());
    good = false;
  }
  counts.unsettled = std::fmax(0.0, larvae - before.adult - before.biofilm);
  return good;
}

bool multinomial_larvae_ok(int real_N, std::FILE* err) {
  if (real_N >= 1) return true;
  std::fprintf(err,
               "The multinomial likelihood needs real_N, the number of larvae observed, of 1 or "
               "more; it is %d.\n",
               real_N);
  return false;
}

bool read_fit_observations(const ObservationsRequest& request, Observations& observations,
                           std::FILE* err) {
  const std::string& path = request.path;
  const bool by_step = has_counts_header(path);
  if (by_step && !request.multinomial) {
    std::fprintf(err,
                 "%s holds numbers settled by step (its first line is '%s'): they need "
                 "--likelihood multinomial.\n",
                 path.c_str(), COUNTS_HEADER);
    return false;
  }
  if (request.multinomial && !multinomial_larvae_ok(request.real_N, err)) return false;
  if (by_step) {
    CohortCounts counts;
    if (!read_counts_file(path, request.real_N, counts, err)) return false;
    observations.counts = std::move(counts);
    observations.by_step = true;
    return true;
  }
  if (!read_observed(path, observations, err)) return false;
  if (!request.multinomial) return true;
  CohortCounts counts;
  if (!counts_from_proportions(observations, request.real_N, path, counts, err)) return false;
  observations.counts = std::move(counts);
  return true;
}

}  // namespace settle
