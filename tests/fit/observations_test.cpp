/*
 * Checks the plain reader, which fills thirty rows of two proportions from a text stream, and the
 * warnings written about what it read. The reader is lenient: text that does not scan becomes 0,
 * an over-long line spills into the next row, and a short file repeats its last row. Because none
 * of that stops a fit, the reader can also record the pieces it took, and a second step turns
 * those into messages. The tests therefore check the values and the warnings separately, the
 * latter word for word.
 */
#include "fit/observations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace settle {
namespace {

// The result of the read says whether the stream held a line at all; it is handed out only when
// the caller asks for it.
Observations observations_from(const std::string& text, bool* any_line = nullptr) {
  Observations obs;
  std::FILE* stream = testing::stream_with(text);
  bool got = read_observed_stream(stream, obs);
  std::fclose(stream);
  if (any_line != nullptr) *any_line = got;
  return obs;
}

// Lines "0.0r 0.5" for r = 0..count-1.
std::string numbered_lines(int count, const char* line_end = "\n") {
  // The first column cycles through 0.00 to 0.09 and the second is "0." followed by r, so row 12
  // is "0.02 0.12". The values are not cumulative, but they stay between 0 and 1 and so raise no
  // warning.
  std::string text;
  for (int r = 0; r < count; ++r) {
    text += "0.0" + std::to_string(r % 10) + " 0." + std::to_string(r) + line_end;
  }
  return text;
}

TEST(ReadObserved, LinesFillTheRowsInOrder) {
  struct Case {
    const char* name;
    int lines;
    int repeated_from;  // rows from here on repeat the last line read
  } cases[] = {{"30 lines", 30, 30},
               {"31 lines: the last is ignored", 31, 30},
               {"29 lines: row 29 repeats row 28", 29, 29},
               {"one line", 1, 1}};
  for (const Case& c : cases) {
    Observations obs = observations_from(numbered_lines(c.lines));
    for (int r = 0; r < NOBS; ++r) {
      // With 29 lines, row 29 takes line index 28; with one line, rows 1 to 29 all take index 0.
      // With 31 lines the cap of 30 is never reached, so a reader that let the extra line
      // overwrite row 29 would fail here.
      int line = r < c.repeated_from ? r : c.repeated_from - 1;
      EXPECT_EQ(obs.obs_adult[r], std::stof("0.0" + std::to_string(line % 10))) << c.name << r;
      EXPECT_EQ(obs.obs_bio[r], std::stof("0." + std::to_string(line))) << c.name << r;
    }
  }
}

TEST(ReadObserved, LineEndsAndOddLines) {
  Observations lf = observations_from(numbered_lines(30));
  Observations crlf = observations_from(numbered_lines(30, "\r\n"));
  EXPECT_EQ(lf.obs_adult, crlf.obs_adult);
  EXPECT_EQ(lf.obs_bio, crlf.obs_bio);

  // These six lines fill seven rows, because the fourth is taken in two pieces: 57 blanks and "0."
  // make 59 characters, and "125 0.5" becomes row 4. The lines after it therefore land one row
  // later than their position suggests.
  Observations odd = observations_from(
      "0.5\n"                                 // a single number: biofilm stays 0
      "x 0.3\n"                               // first number does not scan: neither is set
      "0.25 0.75 trailing words\n"            // text after the second number is ignored
      + std::string(57, ' ') + "0.125 0.5\n"  // over-long: 59 characters, then the rest
      + "nan inf\n"                           // not decimal numbers
      + "0.1 0.2");                           // a last line without a newline
  EXPECT_EQ(odd.obs_adult[0], 0.5f);
  EXPECT_EQ(odd.obs_bio[0], 0.0f);
  EXPECT_EQ(odd.obs_adult[1], 0.0f);
  // The second number is not tried once the first fails, so the 0.3 is lost as well.
  EXPECT_EQ(odd.obs_bio[1], 0.0f);
  EXPECT_EQ(odd.obs_adult[2], 0.25f);
  EXPECT_EQ(odd.obs_bio[2], 0.75f);
  EXPECT_EQ(odd.obs_adult[3], 0.0f);    // 57 blanks and "0." scan as 0
  EXPECT_EQ(odd.obs_adult[4], 125.0f);  // the rest of the line, "125 0.5"
  EXPECT_EQ(odd.obs_bio[4], 0.5f);
  EXPECT_EQ(odd.obs_adult[5], 0.0f);
  EXPECT_EQ(odd.obs_adult[6], 0.1f);
  // Row 6 was the last one read, and rows 7 to 29 repeat it.
  EXPECT_EQ(odd.obs_bio[29], 0.2f);
}

// A lone newline counts as a line here even though it holds no number; refusing a file of blank
// lines is left to the warnings step.
TEST(ReadObserved, EmptyFileHasNoObservations) {
  bool any_line = true;
  observations_from("", &any_line);
  EXPECT_FALSE(any_line);
  observations_from("\n", &any_line);
  EXPECT_TRUE(any_line);
}

// The warnings for a file named observed.txt holding `text`; "<refused>" when it holds no row.
std::string warnings_for(const std::string& text) {
  // Runs both steps, the read that records the pieces and the writing of warnings from them. The
  // mark goes in front of whatever was written, so a result of exactly "<refused>" also shows that
  // no message came with the refusal.
  Observations obs;
  std::vector<ObservedPiece> pieces;
  std::FILE* stream = testing::stream_with(text);
  read_observed_stream(stream, obs, &pieces);
  std::fclose(stream);
  std::FILE* err = std::tmpfile();
  bool rows = write_observed_warnings(err, "observed.txt", pieces);
  std::string written = testing::contents_of(err);
  std::fclose(err);
  return rows ? written : "<refused>" + written;
}

// Thirty equal lines fill the rows exactly, so neither a short file nor an odd first line adds a
// warning of its own.
std::string thirty(const std::string& line) {
  std::string text;
  for (int r = 0; r < NOBS; ++r) text += line + "\n";
  return text;
}

TEST(ObservedWarnings, EachKindOnceWithItsFirstLine) {
  const std::string fine = numbered_lines(30);
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"thirty rows of proportions", fine, ""},
      {"thirty-one rows: the last is not read", numbered_lines(30) + "abc -7\n", ""},
      {"a header line", "adult biofilm\n" + numbered_lines(29),
       "Warning: observed.txt line 1 holds no number ('adult biofilm'); read as row 0, it makes "
       "that row 0 0 and moves every row after it down one line.\n"},
      {"commas between the columns", thirty("0.1,0.2"),
       "Warning: observed.txt line 1 (row 0) has a comma after its first number, as 29 more rows "
       "have; values are separated by blanks, so a second value there reads as 0.\n"},
      {"rows without two numbers", numbered_lines(3) + "0.5\n\nn/a 0.1\n" + numbered_lines(24),
       "Warning: observed.txt line 4 (row 3) does not hold two numbers ('0.5'), as 2 more rows "
       "do; what does not read is 0.\n"},
      {"values outside [0, 1], each row counted once",
       numbered_lines(5) + "1.5 -0.5\n" + numbered_lines(23) + "1e39 0\n",
       "Warning: observed.txt line 6 (row 5) holds 1.5, not a proportion from 0 to 1, as 1 more "
       "row does; such values are used as they are.\n"},
      {"fewer than thirty rows", numbered_lines(12),
       "Warning: observed.txt holds 12 rows, not 30: rows 12 to 29 repeat row 11 (line 12).\n"},
      {"twenty-nine rows", numbered_lines(29),
       "Warning: observed.txt holds 29 rows, not 30: row 29 repeats row 28 (line 29).\n"},
      {"a long line counts as the rows its pieces fill, on its own line number",
       std::string(57, ' ') + "0.125 0.5\n" + numbered_lines(27),
       "Warning: observed.txt line 1 (row 0) is longer than 58 characters; the rest of such a "
       "line is read as the next row.\n"
       "Warning: observed.txt line 1 (row 0) does not hold two numbers ('" +
           std::string(57, ' ') +
           "0.'); what does not read is 0.\n"
           "Warning: observed.txt line 1 (row 1) holds 125, not a proportion from 0 to 1; such "
           "values "
           "are used as they are.\n"
           "Warning: observed.txt holds 29 rows, not 30: row 29 repeats row 28 (line 28).\n"},
      {"a first line like the others is no header", thirty("nan inf"),
       "Warning: observed.txt line 1 (row 0) does not hold two numbers ('nan inf'), as 29 more "
       "rows do; what does not read is 0.\n"},
      {"bytes that do not print, a tab among them, are quoted as ?",
       "\x01\xff\t0.2\n" + numbered_lines(29),
       "Warning: observed.txt line 1 holds no number ('???0.2'); read as row 0, it makes that row "
       "0 0 and moves every row after it down one line.\n"},
      {"several kinds, in a fixed order", "time adult bio\n0.1,0.2\n7 0.5\n0.1\n",
       "Warning: observed.txt line 1 holds no number ('time adult bio'); read as row 0, it makes "
       "that row 0 0 and moves every row after it down one line.\n"
       "Warning: observed.txt line 2 (row 1) has a comma after its first number; values are "
       "separated by blanks, so a second value there reads as 0.\n"
       "Warning: observed.txt line 4 (row 3) does not hold two numbers ('0.1'); what does not read "
       "is 0.\n"
       "Warning: observed.txt line 3 (row 2) holds 7, not a proportion from 0 to 1; such values "
       "are used as they are.\n"
       "Warning: observed.txt holds 4 rows, not 30: rows 4 to 29 repeat row 3 (line 4).\n"},
      {"only blank lines: no observation row", "\n  \n\t\r\n", "<refused>"},
      {"an empty file", "", "<refused>"},
  };
  for (const Case& c : cases) EXPECT_EQ(warnings_for(c.text), c.want) << c.name;
}

// The warnings are about the file the reader reads, never about another: examples and fixtures
// of the fits stay silent.
TEST(ObservedWarnings, ExampleObservationsAreSilent) {
  // The paths start at the source tree, which must be present when the test runs. A file without
  // rows would fail too, since the "<refused>" mark is not empty.
  for (const char* path : {"/examples/observed.txt", "/tests/golden/fit/noisy_fit/observed.txt",
                           "/tests/golden/fit/converges_at_once/observed.txt"}) {
    EXPECT_EQ(warnings_for(testing::read_file(std::string(SETTLE_SOURCE_DIR) + path)), "") << path;
  }
}

}  // namespace
}  // namespace settle
