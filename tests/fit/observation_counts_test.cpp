/*
 * Checks how an observation file becomes the counts of a multinomial likelihood: numbers settled
 * in each interval plus a remainder that never settled. Two kinds of file lead there, thirty rows
 * of cumulative proportions scaled by real_N, and a table with a header line whose rows carry
 * their own steps. The tests build the text in memory, pass it through a real file and compare
 * both the counts and the exact wording of refusals. Those messages must name the line as an
 * editor shows it, whatever pieces the reader took it in.
 */
#include "fit/observation_counts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/test_support.h"

namespace settle {
namespace {

using testing::contents_of;
using testing::make_temp_folder;
using testing::write_file;

// 30 lines of cumulative proportions: row r is "0.0r 0.00r" for r < 10, then steady.
std::string cumulative_lines() {
  std::string text;
  for (int r = 0; r < NOBS; ++r) {
    // Capped at 9 because the digit is pasted after "0.0": row 10 would otherwise read "0.010", a
    // fall from row 9's 0.09, and the base text itself would be refused.
    const int k = r < 10 ? r : 9;
    text += "0.0" + std::to_string(k) + " 0.00" + std::to_string(k) + "\n";
  }
  return text;
}

// The text with line `line` (from 1) replaced.
std::string with_line(std::string text, int line, const std::string& replacement) {
  // Walks to the start of the wanted line by passing line - 1 newlines. The line has to exist:
  // past the last newline find returns npos, and npos + 1 wraps to 0, so the wrong line would be
  // replaced.
  std::size_t at = 0;
  for (int l = 1; l < line; ++l) at = text.find('\n', at) + 1;
  text.replace(at, text.find('\n', at) - at, replacement);
  return text;
}

// What one read left behind: the result, the messages, and the observations, whose counts are set
// only for a multinomial read.
struct Reading {
  bool read = false;
  std::string err;
  Observations observations;
};

// Writes the text to a file in a fresh temporary folder and reads it back with messages caught in
// a temporary stream. The stream has to be read before it is closed, since closing a tmpfile
// deletes it.
Reading read_as(const std::string& text, bool multinomial, int real_N = 1000,
                const std::string& name = "observed.txt") {
  const std::string folder = make_temp_folder();
  write_file(folder + "/" + name, text);
  std::FILE* err = std::tmpfile();
  Reading reading;
  reading.read =
      read_fit_observations({folder + "/" + name, multinomial, real_N}, reading.observations, err);
  reading.err = contents_of(err);
  std::fclose(err);
  // the messages name the file as given; the folder is the test's own
  for (std::size_t at; (at = reading.err.find(folder + "/")) != std::string::npos;) {
    // The extra 1 removes the slash after the folder, leaving just the file name that the expected
    // messages hold.
    reading.err.erase(at, folder.size() + 1);
  }
  return reading;
}

TEST(CountsFromProportions, CumulativeRowsBecomeIncrementsOfTheCohort) {
  // With 200 larvae, row 3 gives 200 * (0.03 - 0.02) = 2 adult settlers and 200 * (0.003 - 0.002)
  // = 0.2 on biofilm.
  const Reading reading = read_as(cumulative_lines(), true, 200);
  ASSERT_TRUE(reading.read) << reading.err;
  const CohortCounts& counts = *reading.observations.counts;
  ASSERT_EQ(counts.steps.size(), 30u);
  EXPECT_EQ(counts.larvae, 200);
  EXPECT_EQ(counts.steps[0], 0);
  // Row r stands for step 2r, so the thirtieth row is step 58.
  EXPECT_EQ(counts.steps[29], 58);
  EXPECT_NEAR(counts.adult[0], 0, 1e-12);
  EXPECT_NEAR(counts.adult[3], 200 * 0.01, 1e-5);
  EXPECT_NEAR(counts.biofilm[3], 200 * 0.001, 1e-5);
  // The proportions stay level from row 9 on, so later increments are exactly 0.
  EXPECT_EQ(counts.adult[20], 0);
  EXPECT_NEAR(counts.unsettled, 200 * (1 - 0.09 - 0.009), 1e-4);
  double total = counts.unsettled;
  for (std::size_t i = 0; i < counts.steps.size(); ++i)
    total += counts.adult[i] + counts.biofilm[i];
  // The increments and the remainder must add up to the cohort. This bound is tighter than those
  // above because the single-precision error of the proportions cancels in the sum.
  EXPECT_NEAR(total, 200, 1e-9);

  // the plain objective reads the same file and scores no counts
  const Reading plain = read_as(cumulative_lines(), false);
  ASSERT_TRUE(plain.read);
  EXPECT_FALSE(plain.observations.counts);
}

TEST(CountsFromProportions, RowsThatAreNotCumulativeAreRefusedWithTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* err;
  } cases[] = {
      {"adult falls", with_line(with_line(cumulative_lines(), 12, "0.3200 0.01"), 13, "0.31 0.01"),
       "observed.txt, line 13: the adult proportion 0.3100 is below line 12's 0.3200; the "
       "observations must be cumulative.\n"},
      {"biofilm falls", with_line(cumulative_lines(), 4, "0.03 0.0015"),
       "observed.txt, line 4: the biofilm proportion 0.0015 is below line 3's 0.0020; the "
       "observations must be cumulative.\n"},
      {"a difference four decimals hide", with_line(cumulative_lines(), 30, "0.08999 0.009"),
       "observed.txt, line 30: the adult proportion 0.0899899974 is below line 29's 0.0900; the "
       "observations must be cumulative.\n"},
      {"below 0 on the first line", with_line(cumulative_lines(), 1, "-0.01 0"),
       "Warning: observed.txt line 1 (row 0) holds -0.01, not a proportion from 0 to 1; such "
       "values are used as they are.\n"
       "observed.txt, line 1: the adult proportion -0.0100 is below 0.\n"},
      {"adds up above 1", with_line(cumulative_lines(), 30, "0.6 0.41"),
       "observed.txt, line 30: the proportions 0.6000 and 0.4100 add up to 1.0100, above 1.\n"},
      {"beyond the range", with_line(cumulative_lines(), 30, "1e999 0.1"),
       "Warning: observed.txt line 30 (row 29) holds 1e999, not a proportion from 0 to 1; such "
       "values are used as they are.\n"
       "observed.txt, line 30: the proportions inf and 0.1000 add up to inf, above 1.\n"},
      // a line the plain reader takes in two pieces is still one line of the file
      {"after an over-long line, which the plain reader takes as two rows",
       with_line(
           with_line(cumulative_lines(), 2, "0.01 0.001" + std::string(49, ' ') + "0.01 0.001"), 5,
           "0.01 0.004"),
       "Warning: observed.txt line 2 (row 1) is longer than 58 characters; the rest of such a "
       "line is read as the next row.\n"
       "observed.txt, line 5: the adult proportion 0.0100 is below line 4's 0.0300; the "
       "observations must be cumulative.\n"},
      {"windows line ends", with_line(cumulative_lines(), 7, "0.01 0.006\r"),
       "observed.txt, line 7: the adult proportion 0.0100 is below line 6's 0.0500; the "
       "observations must be cumulative.\n"},
  };
  for (const Case& c : cases) {
    const Reading reading = read_as(c.text, true);
    EXPECT_FALSE(reading.read) << c.name;
    EXPECT_EQ(reading.err, c.err) << c.name;
    // The cumulative rule belongs to the multinomial alone, so the same text must still be read
    // without it.
    EXPECT_TRUE(read_as(c.text, false).read) << c.name << ": the plain objective reads it";
  }
}

TEST(CountsFromProportions, ProportionsThatAddUpToOneAreCountsThatDo) {
  // 0.6 and 0.4 in single precision add up to a little above 1
  const Reading reading = read_as(with_line(cumulative_lines(), 30, "0.6 0.4"), true);
  ASSERT_TRUE(reading.read) << reading.err;
  // Exactly 0 and not a tiny negative number: with the default 1000 larvae, the rounding excess of
  // about 3e-8 would otherwise leave roughly -0.00003 larvae.
  EXPECT_EQ(reading.observations.counts->unsettled, 0);
  // a short file repeats its last line, which is no fall
  EXPECT_TRUE(read_as("0.1 0.2\n0.3 0.4\n", true).read);
}

// A counts file of the given rows after the header.
std::string counts_file(const std::string& rows) {
  return "step adult biofilm\n" + rows;
}

// Rows are running totals, and the counts are their differences: adult 4, 10, 30 becomes 4, 6, 20,
// and 100 - 30 - 20 leaves 50 unsettled. A blank line, a carriage return and mixed blanks between
// words do not matter.
TEST(CountsFile, RowsAreCumulativeNumbersAtTheirOwnSteps) {
  const Reading reading =
      read_as(counts_file("0 4 0\n\n3 10 2.5\r\n  40 \t 30 20\n"), true, 100, "counts.txt");
  ASSERT_TRUE(reading.read) << reading.err;
  const CohortCounts& counts = *reading.observations.counts;
  EXPECT_EQ(counts.larvae, 100);
  EXPECT_EQ(counts.steps, (std::vector<int>{0, 3, 40}));
  EXPECT_EQ(counts.adult, (std::vector<double>{4, 6, 20}));
  EXPECT_EQ(counts.biofilm, (std::vector<double>{0, 2.5, 17.5}));
  EXPECT_EQ(counts.unsettled, 50);
  // the header is found with other blanks around its words too, and after a byte-order mark
  EXPECT_TRUE(read_as(" step\tadult  biofilm \n59 1 1\n", true, 2, "counts.txt").read);
  // The row sits on two limits that are still allowed: 59 is the last step, and 1 + 1 equals the
  // real_N of 2.
  const Reading marked = read_as("\xEF\xBB\xBF" + counts_file("59 1 1\n"), true, 2, "counts.txt");
  EXPECT_TRUE(marked.read) << marked.err;
}

TEST(CountsFile, BadRowsAreRefusedWithTheFileTheLineAndWhatMustHold) {
  struct Case {
    const char* name;
    const char* rows;
    const char* err;
  } cases[] = {
      {"steps out of order", "0 1 0\n4 2 0\n4 3 0\n",
       "counts.txt, line 4: step 4 must come after line 3's step 4; the steps must increase.\n"},
      {"step out of range", "0 1 0\n60 2 0\n",
       "counts.txt, line 3: step 60 must be a whole number from 0 to 59.\n"},
      {"negative step", "-1 1 0\n",
       "counts.txt, line 2: step -1 must be a whole number from 0 to 59.\n"},
      {"step not whole", "2.5 1 0\n",
       "counts.txt, line 2: step 2.5 must be a whole number from 0 to 59.\n"},
      {"a number falls", "0 5 3\n\n9 5 2\n",
       "counts.txt, line 4: the biofilm number 2 is below line 2's 3; the observations must be "
       "cumulative.\n"},
      {"a negative number", "0 -1 0\n", "counts.txt, line 2: the adult number -1 is below 0.\n"},
      {"more than real_N", "0 60 41\n",
       "counts.txt, line 2: the numbers 60 and 41 add up to more than real_N, 100.\n"},
      {"not a number", "0 1 x\n",
       "counts.txt, line 2: a row holds three numbers: the step and the numbers settled on adult "
       "and on biofilmed substrate by its end.\n"},
      {"not a whole number word", "0 1 2x\n",
       "counts.txt, line 2: a row holds three numbers: the step and the numbers settled on adult "
       "and on biofilmed substrate by its end.\n"},
      {"a fourth number", "0 1 2 3\n",
       "counts.txt, line 2: a row holds three numbers: the step and the numbers settled on adult "
       "and on biofilmed substrate by its end.\n"},
      {"no row", "\n", "counts.txt holds no observations.\n"},
  };
  for (const Case& c : cases) {
    const Reading reading = read_as(counts_file(c.rows), true, 100, "counts.txt");
    EXPECT_FALSE(reading.read) << c.name;
    EXPECT_EQ(reading.err, c.err) << c.name;
  }
}

// A line longer than the reader's piece (4096 bytes) stays one line: a refusal after it, or in
// its rest, names the line an editor shows.
TEST(CountsFile, ALongLineKeepsTheLineNumbersOfTheLinesAfterIt) {
  const std::string blanks(5000, ' ');
  const Reading after =
      read_as(counts_file("0 5 3" + blanks + "\n9 4 3\n"), true, 100, "counts.txt");
  EXPECT_EQ(after.err,
            "counts.txt, line 3: the adult number 4 is below line 2's 5; the observations must be "
            "cumulative.\n");
  const Reading rest = read_as(counts_file("0 5 3" + blanks + "7\n"), true, 100, "counts.txt");
  EXPECT_EQ(rest.err,
            "counts.txt, line 2: a row holds three numbers: the step and the numbers settled on "
            "adult and on biofilmed substrate by its end.\n");
  // A header with a long tail of blanks is still recognised and still counts as one line.
  const Reading header =
      read_as(std::string(COUNTS_HEADER) + blanks + "\n0 5 3\n0 6 3\n", true, 100, "counts.txt");
  EXPECT_EQ(header.err,
            "counts.txt, line 3: step 0 must come after line 2's step 0; the steps must "
            "increase.\n");
}

TEST(CountsFile, NeedsTheMultinomialAndAMultinomialNeedsLarvae) {
  // A valid row and a positive real_N, so that the missing multinomial is the only reason left to
  // refuse.
  const Reading plain = read_as(counts_file("0 1 0\n"), false, 100, "counts.txt");
  EXPECT_FALSE(plain.read);
  EXPECT_EQ(plain.err,
            "counts.txt holds numbers settled by step (its first line is 'step adult biofilm'): "
            "they need --likelihood multinomial.\n");
  const Reading no_larvae = read_as(cumulative_lines(), true, 0);
  EXPECT_FALSE(no_larvae.read);
  EXPECT_EQ(no_larvae.err,
            "The multinomial likelihood needs real_N, the number of larvae observed, of 1 or more; "
            "it is 0.\n");
}

}  // namespace
}  // namespace settle
