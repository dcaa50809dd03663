#include "fit/observations.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/failure.h"
#include "base/parameters.h"
#include "base/text_input.h"

namespace settle {

bool read_observed_stream(std::FILE* stream, Observations& obs,
                          std::vector<ObservedPiece>* pieces) {
  std::string line;
  std::string next;
  bool any_line = false;
  int line_number = 1;
  int row_line = 0;  // the line of the piece last read
  for (int r = 0; r < NOBS; ++r) {
    // At the end of the file the last line read stays in the buffer and is scanned again.
    if (read_limited_line(stream, OBSERVED_LINE_LIMIT, next)) {
      line = next;
      any_line = true;
      row_line = line_number;
      if (pieces != nullptr) pieces->push_back({line, line_number});
      if (line.back() == '\n') ++line_number;
    }
    obs.line[r] = row_line;
    std::size_t position = 0;
    if (parse_decimal_float(line, position, obs.obs_adult[r])) {
      parse_decimal_float(line, position, obs.obs_bio[r]);
    }
  }
  return any_line;
}

namespace {

// What the warnings say about the first row of a kind, and how many more rows are alike.
struct SuspectRows {
  int count = 0;
  int first_row = 0;
  int first_line = 0;
  std::string shown;  // what the warning quotes from the first row
  int last_row = -1;

  void add(int row, int line, const std::string& text) {
    if (count > 0 && last_row == row) return;
    last_row = row;
    if (count++ > 0) return;
    first_row = row;
    first_line = line;
    shown = text;
  }
};

// The piece as it can be quoted on one line: without its line end, other bytes that do not print
// as '?'.
std::string quoted(const std::string& piece) {
  std::string text;
  for (char c : piece) {
    if (c == '\n') break;
    text.push_back(c >= ' ' && c <= '~' ? c : '?');
  }
  return text;
}

bool is_blank_text(const std::string& text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

struct RowKinds {
  SuspectRows header, long_line, comma, not_numbers, outside;
  bool any_text = false;  // a piece that is not blank
  bool marked = false;    // the numbers of line 1 stand after a byte-order mark
};

// The number that starts after blanks at `position`, as written, when it lies outside [0, 1].
void check_proportion(const std::string& piece, std::size_t before, std::size_t after, float value,
                      int row, int line, SuspectRows& outside) {
  if (value >= 0.0f && value <= 1.0f) return;
  std::size_t start = piece.find_first_not_of(" \t\n\v\f\r", before);
  outside.add(row, line, piece.substr(start, after - start));
}

bool starts_with_number(const std::string& text) {
  std::size_t position = 0;
  float value = 0;
  return parse_decimal_float(text, position, value);
}

// A first line without a number above a line of numbers.
bool has_header(const std::vector<ObservedPiece>& pieces) {
  return pieces.size() > 1 && !is_blank_text(pieces[0].text) &&
         !starts_with_number(pieces[0].text) && starts_with_number(pieces[1].text);
}

void classify_row(const ObservedPiece& piece, int row, bool header, RowKinds& kinds) {
  const std::string& text = piece.text;
  if (!is_blank_text(text)) kinds.any_text = true;
  // The mark shows as nothing in an editor: the line is no header, and nothing moves down.
  if (row == 0 && starts_with_byte_order_mark(text) && starts_with_number(text.substr(3))) {
    kinds.marked = true;
    return;
  }
  std::size_t position = 0;
  float adult = 0;
  float bio = 0;
  if (!parse_decimal_float(text, position, adult)) {
    SuspectRows& kind = row == 0 && header ? kinds.header : kinds.not_numbers;
    kind.add(row, piece.line, quoted(text));
    return;
  }
  check_proportion(text, 0, position, adult, row, piece.line, kinds.outside);
  if (position < text.size() && text[position] == ',') {
    kinds.comma.add(row, piece.line, "");
    return;
  }
  std::size_t second = position;
  if (!parse_decimal_float(text, position, bio)) {
    kinds.not_numbers.add(row, piece.line, quoted(text));
    return;
  }
  check_proportion(text, second, position, bio, row, piece.line, kinds.outside);
}

// ", as N more rows do" for the rows after the first of a kind.
std::string more_rows(const SuspectRows& rows, const char* one_does, const char* more_do) {
  if (rows.count <= 1) return "";
  int more = rows.count - 1;
  return ", as " + std::to_string(more) + (more == 1 ? " more row " : " more rows ") +
         (more == 1 ? one_does : more_do);
}

}  // namespace

bool write_observed_warnings(std::FILE* err, const char* name,
                             const std::vector<ObservedPiece>& pieces) {
  RowKinds kinds;
  const bool header = has_header(pieces);
  for (std::size_t r = 0; r < pieces.size(); ++r) {
    classify_row(pieces[r], static_cast<int>(r), header, kinds);
    // A piece cut short of its line end: the rest of the line fills the next row.
    if (r + 1 < pieces.size() && pieces[r].text.back() != '\n') {
      kinds.long_line.add(static_cast<int>(r), pieces[r].line, "");
    }
  }
  if (!kinds.any_text) return false;
  if (kinds.marked) {
    std::fprintf(err,
                 "Warning: %s line 1 (row 0) begins with a byte-order mark (the bytes EF BB BF, "
                 "which editors do not show), so its numbers do not read and the row is 0 0; save "
                 "the file without the mark.\n",
                 name);
  }
  if (kinds.header.count > 0) {
    std::fprintf(err,
                 "Warning: %s line 1 holds no number ('%s'); read as row 0, it makes that row 0 0 "
                 "and moves every row after it down one line.\n",
                 name, kinds.header.shown.c_str());
  }
  const SuspectRows& long_line = kinds.long_line;
  if (long_line.count > 0) {
    std::fprintf(err,
                 "Warning: %s line %d (row %d) is longer than %d characters%s; the rest of such a "
                 "line is read as the next row.\n",
                 name, long_line.first_line, long_line.first_row, OBSERVED_LINE_LIMIT - 1,
                 more_rows(long_line, "is", "are").c_str());
  }
  const SuspectRows& comma = kinds.comma;
  if (comma.count > 0) {
    std::fprintf(err,
                 "Warning: %s line %d (row %d) has a comma after its first number%s; values are "
                 "separated by blanks, so a second value there reads as 0.\n",
                 name, comma.first_line, comma.first_row, more_rows(comma, "has", "have").c_str());
  }
  const SuspectRows& missing = kinds.not_numbers;
  if (missing.count > 0) {
    std::fprintf(err,
                 "Warning: %s line %d (row %d) does not hold two numbers ('%s')%s; what does not "
                 "read is 0.\n",
                 name, missing.first_line, missing.first_row, missing.shown.c_str(),
                 more_rows(missing, "does", "do").c_str());
  }
  const SuspectRows& outside = kinds.outside;
  if (outside.count > 0) {
    std::fprintf(err,
                 "Warning: %s line %d (row %d) holds %s, not a proportion from 0 to 1%s; such "
                 "values are used as they are.\n",
                 name, outside.first_line, outside.first_row, outside.shown.c_str(),
                 more_rows(outside, "does", "do").c_str());
  }
  const int rows = static_cast<int>(pieces.size());
  if (rows < NOBS) {
    std::string repeated = rows == NOBS - 1 ? "row " + std::to_string(rows) + " repeats"
                                            : "rows " + std::to_string(rows) + " to " +
                                                  std::to_string(NOBS - 1) + " repeat";
    std::fprintf(err, "Warning: %s holds %d %s, not %d: %s row %d (line %d).\n", name, rows,
                 rows == 1 ? "row" : "rows", NOBS, repeated.c_str(), rows - 1, pieces.back().line);
  }
  return true;
}

bool read_observed(const std::string& path, Observations& observations, std::FILE* err) {
  const char* name = path.c_str();
  struct stat info {};
  // a name without a folder is looked for where the run is, whatever folder the parameters are in
  if (stat(name, &info) != 0 && errno == ENOENT && path.find('/') == std::string::npos) {
    std::fprintf(err,
                 "Cannot open %s: there is no such file in the working folder, where it is looked "
                 "for (not beside the parameter file).\n",
                 name);
    return false;
  }
  std::FILE* stream = open_input(name, "r");
  if (stream == nullptr) {
    write_failure(err, {FailureKind::CANNOT_OPEN, name});
    return false;
  }
  std::vector<ObservedPiece> pieces;
  read_observed_stream(stream, observations, &pieces);
  std::fclose(stream);
  if (!write_observed_warnings(err, name, pieces)) {
    std::fprintf(err, "%s holds no observations.\n", name);
    return false;
  }
  return true;
}

}  // namespace settle
