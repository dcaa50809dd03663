#include "fuzz/fuzz_properties.h"

#include <stdio.h>  // fmemopen and open_memstream

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/parameters.h"
#include "fit/cohort_counts.h"
#include "fit/fit_outputs.h"
#include "fit/fit_space.h"
#include "fit/objective.h"
#include "fit/observation_counts.h"
#include "fit/search_space.h"
#include "model/backward_induction.h"
#include "model/decision_report.h"
#include "run/command_line.h"
#include "run/run.h"
#include "sim/statistics_report.h"

namespace settle::fuzz {

namespace {

// A read-only stream over bytes that stay owned by the caller; in read mode fmemopen hands out
// NUL bytes like any other, so binary input reaches the readers unchanged.
class MemoryStream {
 public:
  explicit MemoryStream(std::string_view bytes) {
    static char nothing = '\0';
    char* data = bytes.empty() ? &nothing : const_cast<char*>(bytes.data());
    stream_ = fmemopen(data, bytes.size(), "r");
    // Without a stream no promise can be checked, and an input must never pass unchecked.
    if (stream_ == nullptr) std::abort();
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() { std::fclose(stream_); }
  std::FILE* get() const { return stream_; }

 private:
  std::FILE* stream_;
};

std::string without_carriage_returns(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c != '\r') text.push_back(c);
  }
  return text;
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

struct RealField {
  const char* key;
  double ModelParameters::*field;
};

struct IntegerField {
  const char* key;
  int ModelParameters::*field;
};

// Key order, which is also the order of the values in a decision run input.
constexpr RealField REAL_FIELDS[] = {
    {"lamda_ad", &ModelParameters::lamda_ad},
    {"lamda_bio", &ModelParameters::lamda_bio},
    {"rho1", &ModelParameters::rho1},
    {"rho2", &ModelParameters::rho2},
    {"sigma_ad", &ModelParameters::sigma_ad},
    {"sigma_bio", &ModelParameters::sigma_bio},
    {"adults", &ModelParameters::adults},
    {"biofilmed", &ModelParameters::biofilmed},
    {"phi", &ModelParameters::phi},
    {"delta", &ModelParameters::delta},
    {"gamma", &ModelParameters::gamma},
    {"cost", &ModelParameters::cost},
    {"adult_prop", &ModelParameters::adult_prop},
    {"biofilm_prop", &ModelParameters::biofilm_prop},
    {"meanx", &ModelParameters::meanx},
    {"stdx", &ModelParameters::stdx},
};

constexpr IntegerField INTEGER_FIELDS[] = {
    {"simulate", &ModelParameters::simulate},
    {"immortal", &ModelParameters::immortal},
    {"fitmodel", &ModelParameters::fitmodel},
    {"real_N", &ModelParameters::real_N},
};

static_assert(std::size(REAL_FIELDS) * sizeof(double) + std::size(INTEGER_FIELDS) * sizeof(int) ==
              DECISION_VALUES_SIZE);

// The key of the first field in which the records differ bit for bit, or null when none does.
const char* first_difference(const ModelParameters& a, const ModelParameters& b) {
  for (const RealField& f : REAL_FIELDS) {
    if (!same_bits(a.*f.field, b.*f.field)) return f.key;
  }
  for (const IntegerField& f : INTEGER_FIELDS) {
    if (a.*f.field != b.*f.field) return f.key;
  }
  return nullptr;
}

// ---- the parameter file reader ----

struct BytesRead {
  ModelParameters parameters;
  bool read_to_end = false;
  ParameterReading reading;
};

BytesRead read_parameter_bytes(std::string_view bytes) {
  MemoryStream stream(bytes);
  BytesRead reading;
  reading.reading = read_parameter_stream(stream.get(), reading.parameters);
  reading.read_to_end = std::ftell(stream.get()) >= static_cast<long>(bytes.size());
  return reading;
}

std::vector<std::string> lines_of_text(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The line holds the key after optional blanks, followed by a blank or its end.
bool key_stands_on(const std::string& line, const char* key, bool& indented) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  indented = i > 0;
  std::size_t end = i + std::strlen(key);
  return line.compare(i, std::strlen(key), key) == 0 &&
         (end == line.size() || line[end] == ' ' || line[end] == '\t');
}

// What the reader says about where the first missing key stands holds in the text, and it says
// something whenever that key stands at the start of a line.
std::string missed_key_fault(const std::string& text, const ParameterReading& reading) {
  int k = 0;
  while (k < NKEYS && reading.keys[k] != KeyScan::NOT_FOUND) ++k;
  if (k == NKEYS) return "";
  const char* key = PARAMETER_KEYS[k].name;
  const std::vector<std::string> lines = lines_of_text(text);
  bool indented = false;
  bool stands = false;
  for (const std::string& line : lines) stands = stands || key_stands_on(line, key, indented);
  const MissedKeyPlace& place = reading.missed;
  if (place.why == MissedKey::NOWHERE) {
    return stands ? std::string("no word of where '") + key + "' stands" : "";
  }
  if (place.why == MissedKey::AFTER_BYTE_ORDER_MARK) {
    const bool holds = k == 0 && place.line == 1 && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0 &&
                       key_stands_on(lines[0].substr(3), key, indented) && !indented;
    return holds ? "" : std::string("'") + key + "' does not stand after a byte-order mark";
  }
  const int n = place.line;
  if (n < 1 || n > static_cast<int>(lines.size()) || !key_stands_on(lines[n - 1], key, indented)) {
    return std::string("'") + key + "' does not stand on the line named";
  }
  const std::string before = n >= 2 ? lines[n - 2] : "";
  bool holds = true;
  switch (place.why) {
    case MissedKey::INDENTED:
      holds = indented;
      break;
    case MissedKey::BEFORE_LAST_READ:
      holds = k > 0 && place.last_read_line >= n && place.last_read_line <= int(lines.size()) &&
              lines[place.last_read_line - 1].find(PARAMETER_KEYS[k - 1].name) != std::string::npos;
      break;
    case MissedKey::AFTER_EMPTY_LINE:
      holds = n >= 2 && before.empty();
      break;
    case MissedKey::AFTER_KEY_START:
      holds = n >= 2 && !before.empty() && before.size() < std::strlen(key) &&
              std::string(key).compare(0, before.size(), before) == 0;
      break;
    case MissedKey::AFTER_LONG_LINE:
      // More than the scan takes at once, counting the line end.
      holds = n >= 2 && before.size() + 1 > static_cast<std::size_t>(KEY_LINE_LIMIT);
      break;
    case MissedKey::NOWHERE:
    case MissedKey::AFTER_BYTE_ORDER_MARK:
      break;
  }
  return holds ? "" : std::string("the reason given for missing '") + key + "' does not hold";
}

}  // namespace

std::string parameter_reader_fault(std::string_view input) {
  const BytesRead given = read_parameter_bytes(input);
  const BytesRead plain = read_parameter_bytes(without_carriage_returns(input));
  if (const char* key = first_difference(given.parameters, plain.parameters)) {
    return std::string("with its carriage returns removed the input gives another ") + key;
  }
  for (const RealField& f : REAL_FIELDS) {
    if (std::isnan(given.parameters.*f.field)) {
      return std::string(f.key) + " is not a number, which no decimal value text gives";
    }
  }
  if (std::string fault = missed_key_fault(without_carriage_returns(input), given.reading);
      !fault.empty()) {
    return fault;
  }
  if (!given.read_to_end) {
    // The reader stopped after the real_N line; text it never reached cannot matter.
    std::string longer(input);
    longer += "\nreal_N 7\n";
    if (const char* key =
            first_difference(given.parameters, read_parameter_bytes(longer).parameters)) {
      return std::string("text after the point where reading stopped changed ") + key;
    }
  }
  return "";
}

// ---- the observations reader ----

namespace {

// The rows with room on both sides, so a write outside rows 0..NOBS-1 shows in a guard.
struct GuardedObservations {
  std::array<float, 4> before;
  Observations rows;
  std::array<float, 4> after;
};

// A bit pattern the reader cannot produce: it converts decimal numbers only, never a NaN.
const float GUARD = std::bit_cast<float>(std::uint32_t{0x7fc0dead});

struct ObservationsReading {
  GuardedObservations observations;
  bool any_line = false;
  long stopped_at = 0;
};

// The unique_ptr keeps the rows on the heap, where the address sanitizer sees their bounds.
std::unique_ptr<ObservationsReading> read_observation_bytes(std::string_view bytes) {
  auto reading = std::make_unique<ObservationsReading>();
  reading->observations.before.fill(GUARD);
  reading->observations.after.fill(GUARD);
  MemoryStream stream(bytes);
  reading->any_line = read_observed_stream(stream.get(), reading->observations.rows);
  reading->stopped_at = std::ftell(stream.get());
  return reading;
}

bool guards_intact(const GuardedObservations& o) {
  auto intact = [](float value) { return same_bits(value, GUARD); };
  return std::all_of(o.before.begin(), o.before.end(), intact) &&
         std::all_of(o.after.begin(), o.after.end(), intact);
}

// The pieces in which lines are read: up to and including a newline, at most the limit of
// characters, carriage returns dropped wherever they stand; and where in the bytes each one ends.
// At most `most` pieces are taken, as a reader that needs no more reads no further.
struct LinePieces {
  std::vector<std::string> pieces;
  std::vector<std::size_t> ends;
};

LinePieces line_pieces(std::string_view bytes, std::size_t limit, std::size_t most) {
  LinePieces split;
  std::size_t i = 0;
  while (split.pieces.size() < most) {
    std::string piece;
    while (piece.size() < limit) {
      while (i < bytes.size() && bytes[i] == '\r') ++i;
      if (i == bytes.size()) break;
      char c = bytes[i++];
      piece.push_back(c);
      if (c == '\n') break;
    }
    if (piece.empty()) break;
    split.pieces.push_back(piece);
    split.ends.push_back(i);
  }
  return split;
}

bool same_row(const Observations& a, int ra, const Observations& b, int rb) {
  return same_bits(a.obs_adult[ra], b.obs_adult[rb]) && same_bits(a.obs_bio[ra], b.obs_bio[rb]);
}

std::string row_fault(int row, const char* what) {
  return "row " + std::to_string(row) + " " + what;
}

}  // namespace

// The pieces handed to the warnings are the line pieces; the file is refused exactly when every
// piece is blank; each warning is one line about the file, and each kind comes once at most.
std::string observed_warnings_fault(std::string_view input, const LinePieces& split) {
  Observations rows;
  std::vector<ObservedPiece> pieces;
  MemoryStream stream(input);
  read_observed_stream(stream.get(), rows, &pieces);
  if (pieces.size() != split.pieces.size()) return "the warnings see another number of pieces";
  bool all_blank = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].text != split.pieces[i]) return "the warnings see another piece";
    for (char c : pieces[i].text) all_blank = all_blank && (c == ' ' || c == '\t' || c == '\n');
  }
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  if (err == nullptr) std::abort();
  bool rows_held = write_observed_warnings(err, "o.txt", pieces);
  std::fclose(err);
  std::string warnings(text, size);
  std::free(text);
  if (rows_held == all_blank) return all_blank ? "blank lines were taken for rows" : "rows refused";
  if (!rows_held && !warnings.empty()) return "a refused file also had warnings";
  int lines = 0;
  for (std::size_t at = 0; at < warnings.size(); at = warnings.find('\n', at) + 1) {
    if (warnings.compare(at, 15, "Warning: o.txt ") != 0) {
      return "a warning line that is not about the file";
    }
    if (warnings.find('\n', at) == std::string::npos) return "a warning without its line end";
    ++lines;
  }
  if (lines > 6) return "more warning lines than kinds";
  return "";
}

std::string observations_reader_fault(std::string_view input) {
  const auto given = read_observation_bytes(input);
  const auto plain = read_observation_bytes(without_carriage_returns(input));
  if (!guards_intact(given->observations) || !guards_intact(plain->observations)) {
    return "the reader wrote outside its rows";
  }
  if (given->any_line != plain->any_line) {
    return "with its carriage returns removed the input has lines, or has none, unlike before";
  }
  const Observations& rows = given->observations.rows;
  for (int r = 0; r < NOBS; ++r) {
    if (!same_row(rows, r, plain->observations.rows, r)) {
      return row_fault(r, "differs once the carriage returns are removed");
    }
  }
  const LinePieces split = line_pieces(input, OBSERVED_LINE_LIMIT, NOBS);
  if (given->any_line != !split.pieces.empty()) {
    return given->any_line ? "an input without a line counted as lines"
                           : "an input with a line counted as none";
  }
  const std::size_t stop = split.pieces.size() == NOBS ? split.ends.back() : input.size();
  if (given->stopped_at != static_cast<long>(stop)) {
    return "reading stopped at byte " + std::to_string(given->stopped_at) + ", not after the " +
           std::to_string(split.pieces.size()) + " pieces it needs (byte " + std::to_string(stop) +
           ")";
  }
  const Observations none{};
  for (int r = 0; r < NOBS; ++r) {
    if (split.pieces.empty()) {
      if (!same_row(rows, r, none, 0)) return row_fault(r, "is set although there is no line");
      continue;
    }
    std::size_t piece = std::min<std::size_t>(r, split.pieces.size() - 1);
    const auto alone = read_observation_bytes(split.pieces[piece]);
    if (!same_row(rows, r, alone->observations.rows, 0)) {
      return row_fault(r, "is not what its own line piece gives");
    }
  }
  return observed_warnings_fault(input, split);
}

// ---- the bounds file reader ----

namespace {

// What the file is taken to say, by the format's own words rather than the reader's code.
struct BoundsVerdict {
  bool accepted = false;
  int bad_line = 0;  // the line of the refusal; 0 for a key without a line
  std::array<double, NFITTED + 1> lower{};
  std::array<double, NFITTED + 1> upper{};
};

struct BoundedKey {
  const char* name;
  int coordinate;
  bool probability;
};

constexpr BoundedKey BOUNDED_KEYS[] = {
    {"lamda_ad", 1, true},  {"lamda_bio", 2, true}, {"rho1", 3, true},   {"rho2", 4, true},
    {"biofilmed", 5, true}, {"delta", 6, false},    {"gamma", 7, false}, {"cost", 8, false},
    {"phi", 9, false},      {"meanx", 10, false},
};

bool space_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// sign? (digits (. digits?)? | . digits) ([eE] sign? digits)?
bool plain_decimal(const std::string& word) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < word.size() && digit(word[i])) ++i;
    return i - from;
  };
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < word.size() && word[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == word.size();
}

// Words as the counts reader splits a line: at white space, a NUL being part of a word.
std::vector<std::string> count_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line + ' ') {
    if (!space_char(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

std::vector<std::string> split_words(std::string line) {
  line = line.substr(0, line.find('\0'));
  line = line.substr(0, line.find('#'));
  return count_words(line);
}

bool judge_bounds_line(const std::vector<std::string>& words, std::array<bool, NFITTED + 1>& seen,
                       BoundsVerdict& verdict) {
  const BoundedKey* key = nullptr;
  for (const BoundedKey& k : BOUNDED_KEYS) {
    if (words[0] == k.name) key = &k;
  }
  if (key == nullptr || seen[key->coordinate] || words.size() != 3) return false;
  seen[key->coordinate] = true;
  if (!plain_decimal(words[1]) || !plain_decimal(words[2])) return false;
  double lower = std::strtod(words[1].c_str(), nullptr);
  double upper = std::strtod(words[2].c_str(), nullptr);
  auto inside = [&](double v) {
    return key->probability ? v > 0 && v < 1 : v > 0 && std::isfinite(v);
  };
  if (!std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper) || !inside(lower) ||
      !inside(upper)) {
    return false;
  }
  verdict.lower[key->coordinate] = lower;
  verdict.upper[key->coordinate] = upper;
  return true;
}

BoundsVerdict judge_bounds(std::string_view input) {
  std::string text = without_carriage_returns(input);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // an editor's byte-order mark
  BoundsVerdict verdict;
  std::array<bool, NFITTED + 1> seen{};
  int line_number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    ++line_number;
    std::vector<std::string> words = split_words(text.substr(at, end - at));
    if (!words.empty() && !judge_bounds_line(words, seen, verdict)) {
      verdict.bad_line = line_number;
      return verdict;
    }
    at = end + 1;
  }
  for (int k = 1; k <= NFITTED; ++k) {
    if (!seen[k]) return verdict;
  }
  verdict.accepted = true;
  return verdict;
}

struct BoundsReading {
  bool accepted = false;
  FitBounds bounds;
  std::string message;
};

BoundsReading read_bounds_bytes(std::string_view bytes) {
  BoundsReading reading;
  reading.bounds = default_fit_bounds();
  MemoryStream stream(bytes);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  if (err == nullptr) std::abort();
  reading.accepted = read_fit_bounds_stream(stream.get(), "f.txt", reading.bounds, err);
  std::fclose(err);
  reading.message.assign(text, size);
  std::free(text);
  return reading;
}

bool one_line(const std::string& message) {
  return !message.empty() && message.find('\n') == message.size() - 1;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string bounds_reader_fault(std::string_view input) {
  const BoundsReading got = read_bounds_bytes(input);
  const BoundsVerdict want = judge_bounds(input);
  if (got.accepted != want.accepted) {
    return got.accepted ? "a file the format refuses was read"
                        : "a good file was refused: " + got.message;
  }
  if (got.accepted) {
    if (!got.message.empty()) return "a good file had a message";
    for (int k = 1; k <= NFITTED; ++k) {
      if (!same_bits(got.bounds.lower[k], want.lower[k]) ||
          !same_bits(got.bounds.upper[k], want.upper[k])) {
        return std::string("the bounds of ") + fitted_key(k).name + " differ from the file's";
      }
    }
  } else {
    if (!one_line(got.message)) return "a refusal is not one line";
    std::string where = want.bad_line == 0
                            ? "Bounds file f.txt: no line for "
                            : "Bounds file f.txt, line " + std::to_string(want.bad_line) + ": ";
    if (!starts_with(got.message, where)) return "the refusal names another line: " + got.message;
  }
  const BoundsReading plain = read_bounds_bytes(without_carriage_returns(input));
  if (plain.accepted != got.accepted || plain.message != got.message) {
    return "with its carriage returns removed the file reads otherwise";
  }
  return "";
}

// ---- the counts file reader ----

namespace {

// The reader takes a longer line in pieces, which the format's words do not describe; a file
// with one is held to the promises that do not depend on where a line ends.
constexpr std::size_t LONGEST_JUDGED_LINE = 4000;

// The cohort sizes the rows are read against: the smallest real_N, a usual one, the largest.
constexpr double COUNTS_LARVAE[] = {1, 100, 2147483647};

// What the file is taken to say, by the format's own words rather than the reader's code.
struct CountsVerdict {
  bool judged = true;  // false when a line is too long to judge
  bool accepted = false;
  int bad_line = 0;  // the line of the refusal; 0 for a file without a row
  CohortCounts counts;
};

CountsVerdict judge_counts(std::string_view input, double larvae) {
  const std::vector<std::string> lines = lines_of_text(without_carriage_returns(input));
  CountsVerdict verdict;
  verdict.counts.larvae = larvae;
  for (const std::string& line : lines) verdict.judged &= line.size() <= LONGEST_JUDGED_LINE;
  int before_step = -1;
  double before_adult = 0;
  double before_biofilm = 0;
  // Line 1 is the header, which the caller has recognised.
  for (std::size_t n = 2; n <= lines.size(); ++n) {
    const std::vector<std::string> words = count_words(lines[n - 1]);
    if (words.empty()) continue;
    const bool numbers = words.size() == 3 && plain_decimal(words[0]) && plain_decimal(words[1]) &&
                         plain_decimal(words[2]);
    const double step = numbers ? std::strtod(words[0].c_str(), nullptr) : -1;
    const double adult = numbers ? std::strtod(words[1].c_str(), nullptr) : -1;
    const double biofilm = numbers ? std::strtod(words[2].c_str(), nullptr) : -1;
    if (!numbers || !(step >= 0 && step <= TMAX - 1) || step != std::floor(step) ||
        step <= before_step || adult < before_adult || biofilm < before_biofilm ||
        !(adult + biofilm <= larvae)) {
      verdict.bad_line = static_cast<int>(n);
      return verdict;
    }
    verdict.counts.steps.push_back(static_cast<int>(step));
    verdict.counts.adult.push_back(adult - before_adult);
    verdict.counts.biofilm.push_back(biofilm - before_biofilm);
    before_step = static_cast<int>(step);
    before_adult = adult;
    before_biofilm = biofilm;
  }
  verdict.counts.unsettled = std::fmax(0.0, larvae - before_adult - before_biofilm);
  verdict.accepted = !verdict.counts.steps.empty();
  return verdict;
}

struct CountsReading {
  bool accepted = false;
  CohortCounts counts;
  std::string message;
};

CountsReading read_counts_bytes(std::string_view bytes, double larvae) {
  CountsReading reading;
  MemoryStream stream(bytes);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  if (err == nullptr) std::abort();
  reading.accepted = read_counts_stream(stream.get(), "c.txt", larvae, reading.counts, err);
  std::fclose(err);
  reading.message.assign(text, size);
  std::free(text);
  return reading;
}

bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](double x, double y) { return same_bits(x, y); });
}

bool same_counts(const CohortCounts& a, const CohortCounts& b) {
  return same_bits(a.larvae, b.larvae) && a.steps == b.steps && same_numbers(a.adult, b.adult) &&
         same_numbers(a.biofilm, b.biofilm) && same_bits(a.unsettled, b.unsettled);
}

// What holds of any file, however its lines run: a refusal is one line naming a line the file
// has, and accepted rows have increasing steps of the horizon and cells of larvae the cohort has.
std::string counts_shape_fault(std::string_view input, const CountsReading& got, double larvae) {
  const std::size_t line_count = lines_of_text(without_carriage_returns(input)).size();
  if (!got.accepted) {
    if (!one_line(got.message)) return "a refusal is not one line";
    if (got.message == "c.txt holds no observations.\n") return "";
    int line = 0;
    if (std::sscanf(got.message.c_str(), "c.txt, line %d: ", &line) != 1 ||
        !starts_with(got.message, "c.txt, line " + std::to_string(line) + ": ")) {
      return "a refusal names no line: " + got.message;
    }
    // Line 1 too: the rest of a header longer than the reader's piece is read as a row.
    if (line < 1 || line > static_cast<int>(line_count)) {
      return "a refusal names line " + std::to_string(line) + " of a file of " +
             std::to_string(line_count) + " lines";
    }
    return "";
  }
  const CohortCounts& c = got.counts;
  if (!got.message.empty()) return "a good file had a message";
  if (c.steps.empty() || c.adult.size() != c.steps.size() || c.biofilm.size() != c.steps.size()) {
    return "a good file gave cells that do not match its steps";
  }
  double settled = 0;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    if (c.steps[i] < 0 || c.steps[i] > TMAX - 1 || (i > 0 && c.steps[i] <= c.steps[i - 1])) {
      return "the steps do not increase within the horizon";
    }
    if (!(c.adult[i] >= 0 && c.biofilm[i] >= 0 && std::isfinite(c.adult[i] + c.biofilm[i]))) {
      return "the cells of step " + std::to_string(c.steps[i]) + " are not numbers of larvae";
    }
    settled += c.adult[i] + c.biofilm[i];
  }
  // Each cell is a difference of numbers within larvae, so only rounding can carry the sum over.
  if (!(settled <= larvae * (1 + 1e-9)) || !(c.unsettled >= 0 && c.unsettled <= larvae)) {
    return "the cells hold more larvae than real_N";
  }
  return "";
}

}  // namespace

std::string counts_reader_fault(std::string_view input) {
  for (double larvae : COUNTS_LARVAE) {
    const CountsReading got = read_counts_bytes(input, larvae);
    if (std::string fault = counts_shape_fault(input, got, larvae); !fault.empty()) return fault;
    const CountsVerdict want = judge_counts(input, larvae);
    if (want.judged) {
      if (got.accepted != want.accepted) {
        return got.accepted ? "a file the format refuses was read"
                            : "a good file was refused: " + got.message;
      }
      if (got.accepted && !same_counts(got.counts, want.counts)) {
        return "the cells differ from the file's";
      }
      const std::string where = want.bad_line == 0
                                    ? "c.txt holds no observations."
                                    : "c.txt, line " + std::to_string(want.bad_line) + ": ";
      if (!got.accepted && !starts_with(got.message, where)) {
        return "the refusal names another line: " + got.message;
      }
    }
    const CountsReading plain = read_counts_bytes(without_carriage_returns(input), larvae);
    if (plain.accepted != got.accepted || plain.message != got.message ||
        (got.accepted && !same_counts(plain.counts, got.counts))) {
      return "with its carriage returns removed the file reads otherwise";
    }
  }
  return "";
}

// ---- the --fix list ----

std::string fixed_keys_fault(std::string_view input) {
  // An argument ends at a NUL, as a C string does.
  const std::string list(input.substr(0, input.find('\0')));
  FixedSet got{};
  const bool accepted = parse_fixed_keys(list, got);
  // By the option's words: names of fitted keys, each between commas or the ends of the list.
  FixedSet want{};
  bool good = true;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = list.find(',', at);
    const std::string name = list.substr(at, comma == std::string::npos ? comma : comma - at);
    bool known = false;
    for (int k = 1; k <= NFITTED; ++k) {
      if (name == fitted_key(k).name) want[k] = known = true;
    }
    good = good && known;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (accepted != good) return accepted ? "a list with an unknown name was taken" : "refused";
  if (accepted && got != want) return "the list fixes other keys than it names";
  if (got[0]) return "a list set the unused coordinate 0";
  return "";
}

// ---- the command line parser ----

namespace {

constexpr std::size_t MOST_ARGUMENTS = 64;

struct Parse {
  int status = -1;
  CommandLine command_line;
  std::string message;
};

Parse parse_arguments(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"settle"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  Parse parse;
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  if (err == nullptr) std::abort();
  parse.status =
      parse_command_line(static_cast<int>(argv.size()), argv.data(), parse.command_line, err);
  std::fclose(err);
  parse.message.assign(text, size);
  std::free(text);
  return parse;
}

// One argument a line; a NUL ends an argument as it ends a C string.
std::vector<std::string> arguments_of(std::string_view input) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < input.size() && arguments.size() < MOST_ARGUMENTS) {
    std::size_t end = std::min(input.find('\n', at), input.size());
    std::string argument(input.substr(at, end - at));
    arguments.push_back(argument.substr(0, argument.find('\0')));
    at = end + 1;
  }
  return arguments;
}

std::string parse_fault(const Parse& parse) {
  if (parse.status == 0) return parse.message.empty() ? "" : "a good command line had a message";
  if (parse.status != USAGE_ERROR) return "status " + std::to_string(parse.status);
  if (!one_line(parse.message)) return "a usage error is not one line";
  for (const char* start : {"Unknown option '", "Invalid ", "Option"}) {
    if (starts_with(parse.message, start)) return "";
  }
  return "a usage error in other words: " + parse.message;
}

}  // namespace

std::string option_parser_fault(std::string_view input) {
  const std::vector<std::string> arguments = arguments_of(input);
  const Parse parse = parse_arguments(arguments);
  if (std::string fault = parse_fault(parse); !fault.empty()) return fault;
  const Parse again = parse_arguments(arguments);
  if (again.status != parse.status || again.message != parse.message) {
    return "a second parse ends otherwise";
  }
  std::vector<std::string> flagged{"--version"};
  flagged.insert(flagged.end(), arguments.begin(), arguments.end());
  const Parse with_flag = parse_arguments(flagged);
  if (with_flag.status != parse.status || with_flag.message != parse.message) {
    return "--version before the arguments changed how they end";
  }
  if (parse.status == 0) {
    std::vector<std::string> asking = arguments;
    asking.push_back("--help");
    const Parse help = parse_arguments(asking);
    if (help.status != 0 || !help.command_line.show_help) {
      return "--help after a good command line was not taken";
    }
  }
  return "";
}

// ---- a whole decision run ----

namespace {

// One input stays fast: a few replicates, and an immortal cohort stopped after some rows beyond
// the usual horizon, so the rows past TMAX are still reached.
constexpr int SIMULATE_CAP = 2;
constexpr int IMMORTAL_CAP = TMAX + 10;
constexpr int FITMODEL_CAP = 1;

ModelParameters decode_values(std::string_view input) {
  std::array<char, DECISION_VALUES_SIZE> bytes{};
  std::memcpy(bytes.data(), input.data(), std::min(input.size(), bytes.size()));
  ModelParameters p;
  const char* next = bytes.data();
  for (const RealField& f : REAL_FIELDS) {
    std::memcpy(&(p.*f.field), next, sizeof(double));
    next += sizeof(double);
  }
  for (const IntegerField& f : INTEGER_FIELDS) {
    std::memcpy(&(p.*f.field), next, sizeof(int));
    next += sizeof(int);
  }
  return p;
}

// A parameter file written from the values reads back to them, fitmodel aside, which the writer
// sets to 0. A value that is not a number has no decimal form, so such a field is not compared.
std::string file_round_trip_fault(const ModelParameters& p) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) std::abort();
  write_parameter_file(out, p);
  std::fclose(out);
  ModelParameters back = read_parameter_bytes(std::string_view(text, size)).parameters;
  std::free(text);
  ModelParameters want = p;
  want.fitmodel = 0;
  for (const RealField& f : REAL_FIELDS) {
    if (std::isnan(p.*f.field)) back.*f.field = want.*f.field;
  }
  if (const char* key = first_difference(back, want)) {
    return std::string("a written parameter file reads back another ") + key;
  }
  return "";
}

bool is_decision_code(int code) {
  for (int known :
       {CODE_DEAD, CODE_STAY, CODE_EITHER, CODE_ADULT_ONLY, CODE_BIOFILM_ONLY, CODE_REJECT_BOTH}) {
    if (code == known) return true;
  }
  return false;
}

std::string table_fault(const DecisionTable& table) {
  for (int t = 0; t <= TMAX; ++t) {
    for (int x = 0; x < XCOLS; ++x) {
      // Columns past XMAX are never solved and must still hold the empty value 0.
      bool solved = x <= XMAX;
      if (solved ? is_decision_code(table[t][x]) : table[t][x] == 0) continue;
      return "decision cell (" + std::to_string(t) + ", " + std::to_string(x) + ") holds " +
             std::to_string(table[t][x]);
    }
  }
  return "";
}

// Rows 0..rows-1 of the tables after at most `replicates` replicates; `reported` rows were each
// reached by at least one replicate, and fewer replicates reach a later step, never more.
std::string statistics_fault(const StatsTables& tables, std::int64_t rows, int replicates,
                             bool reported) {
  double previous_n = replicates;
  for (std::int64_t t = 0; t < rows; ++t) {
    const SettleStats& all = tables.settled[t];
    const SettleStats& a = tables.ona[t];
    const SettleStats& b = tables.onb[t];
    std::string row = "statistics row " + std::to_string(t) + " ";
    if (a.n != all.n || b.n != all.n) return row + "has three different replicate counts";
    if (all.n > previous_n || (reported && all.n < 1)) {
      return row + "has " + std::to_string(all.n) + " replicates";
    }
    if (a.sum + b.sum != all.sum) return row + "settles larvae on neither substrate";
    if (all.sum > all.n * NLARVAE) return row + "settles more larvae than a cohort holds";
    previous_n = all.n;
  }
  return "";
}

std::string cohort_fault(const Cohort& cohort) {
  for (int i = 1; i <= NLARVAE; ++i) {
    int site = cohort[i].settle_site;
    if (site < -1 || site > 1) {
      return "larva " + std::to_string(i) + " settled on site " + std::to_string(site);
    }
  }
  return "";
}

// Observations for the objective: the input's bytes after the values, or a fixed set running
// from 0 to 1 so that both ends of the proportion range are scored.
Observations observations_for(std::string_view input) {
  Observations obs;
  if (input.size() > DECISION_VALUES_SIZE) {
    MemoryStream stream(input.substr(DECISION_VALUES_SIZE));
    read_observed_stream(stream.get(), obs);
    return obs;
  }
  for (int r = 0; r < NOBS; ++r) {
    obs.obs_adult[r] = static_cast<float>(r) / (NOBS - 1);
    obs.obs_bio[r] = 1.0f - obs.obs_adult[r];
  }
  return obs;
}

std::FILE* null_sink() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  return sink;
}

struct RunState {
  std::unique_ptr<ModelState> model = std::make_unique<ModelState>();
  std::unique_ptr<Cohort> cohort = std::make_unique<Cohort>();
  RandomGenerator generator;
  StatsTables tables;
  ~RunState() { release_stats_tables(tables); }
};

std::string objective_fault(std::string_view input, ModelParameters& p, RunState& s) {
  if (!check_fittable(p, null_sink())) return "";
  Observations obs = observations_for(input);
  FloatVector point = vector(1, NPARAM);
  to_fit_space(point, p);
  FitRecords records{p, *s.model, *s.cohort, s.generator, s.tables, obs};
  neg_log_pseudo_likelihood(point, records);
  release_vector(point, 1, NPARAM);
  std::string fault = statistics_fault(s.tables, TMAX, std::max(p.fitmodel, 0), false);
  return fault.empty() ? cohort_fault(*s.cohort) : fault;
}

}  // namespace

std::string decision_run_fault(std::string_view input) {
  ModelParameters p = decode_values(input);
  if (std::string fault = file_round_trip_fault(p); !fault.empty()) return fault;
  const int full_horizon = horizon_of(p);
  if (stats_table_rows(full_horizon) <= std::max(full_horizon, TMAX)) {
    return "the statistics tables have no row for the last step of the horizon";
  }
  p.simulate = std::min(p.simulate, SIMULATE_CAP);
  p.immortal = std::min(p.immortal, IMMORTAL_CAP);
  p.fitmodel = std::min(p.fitmodel, FITMODEL_CAP);
  const int horizon = horizon_of(p);

  RunState s;
  seed_generator(s.generator, 2026);
  if (!allocate_stats_tables(s.tables, stats_table_rows(horizon))) return "no statistics tables";
  std::FILE* sink = null_sink();
  write_matrix_header(sink, p);
  terminal_fitness(*s.model, p, sink);
  solve_backward(*s.model, p, sink, sink);
  print_decision_chart(sink, s.model->decision_table);
  if (std::string fault = table_fault(s.model->decision_table); !fault.empty()) return fault;

  simulate_and_report(sink, sink, horizon,
                      {p, s.model->decision_table, *s.cohort, s.generator, s.tables});
  const std::int64_t steps = s.tables.max_steps_run;
  const std::int64_t most_steps = p.immortal != 0 ? horizon + 1 : TMAX;
  if (steps > most_steps || (p.simulate >= 1 && steps < 1)) {
    return "the replicates ran " + std::to_string(steps) + " steps";
  }
  if (std::string fault = statistics_fault(s.tables, steps, std::max(p.simulate, 0), true);
      !fault.empty()) {
    return fault;
  }
  if (p.simulate >= 1) {
    if (std::string fault = cohort_fault(*s.cohort); !fault.empty()) return fault;
  }
  return p.fitmodel != 0 ? objective_fault(input, p, s) : "";
}

}  // namespace settle::fuzz
