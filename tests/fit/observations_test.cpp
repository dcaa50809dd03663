#include "fit/observations.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace settle {
namespace {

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
  EXPECT_EQ(odd.obs_bio[1], 0.0f);
  EXPECT_EQ(odd.obs_adult[2], 0.25f);
  EXPECT_EQ(odd.obs_bio[2], 0.75f);
  EXPECT_EQ(odd.obs_adult[3], 0.0f);    // 57 blanks and "0." scan as 0
  EXPECT_EQ(odd.obs_adult[4], 125.0f);  // the rest of the line, "125 0.5"
  EXPECT_EQ(odd.obs_bio[4], 0.5f);
  EXPECT_EQ(odd.obs_adult[5], 0.0f);
  EXPECT_EQ(odd.obs_adult[6], 0.1f);
  EXPECT_EQ(odd.obs_bio[29], 0.2f);
}

TEST(ReadObserved, EmptyFileHasNoObservations) {
  bool any_line = true;
  observations_from("", &any_line);
  EXPECT_FALSE(any_line);
  observations_from("\n", &any_line);
  EXPECT_TRUE(any_line);
}

}  // namespace
}  // namespace settle
