/*
 * Checks the exact text that write_matrix_header and print_decision_chart put on a stream. Two
 * helpers give a temporary file to one of them, read the text back before closing it, and return
 * it, so spaces count in the comparisons. The chart test builds its expected rows from the same
 * table it prints.
 */
#include "model/decision_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace settle {
namespace {

std::string header_of(const ModelParameters& p) {
  std::FILE* stream = std::tmpfile();
  write_matrix_header(stream, p);
  std::string text = testing::contents_of(stream);
  std::fclose(stream);
  return text;
}

const char* const HEADER =
    "lamda_ad lamda_bio rho1 rho2 delta gamma phi adults sigma_ad biofilmed sigma_bio\n";

TEST(MatrixHeader, AllZeroFillsEightyColumns) {
  std::string want = std::string(HEADER) + "       0         0    0    0    0    0   0      0" +
                     "        0          0          0\n";
  EXPECT_EQ(header_of(ModelParameters{}), want);
  // The field widths 8, 10, 5, 5, 5, 5, 4, 7, 9, 11 and 11 add up to 80, and the newline makes 81.
  EXPECT_EQ(want.size() - std::string(HEADER).size(), 81u);
}

TEST(MatrixHeader, FieldsKeepWidthAndDigits) {
  struct Case {
    const char* name;
    double ModelParameters::*field;
    double value;
    const char* want;  // the parameter line
  } cases[] = {
      {"rho1 0.95 takes four of five columns", &ModelParameters::rho1, 0.95,
       "       0         0 0.95    0    0    0   0      0        0          0          0\n"},
      {"a value wider than its field touches the one before", &ModelParameters::delta, -0.015,
       "       0         0    0    0-0.015    0   0      0        0          0          0\n"},
      {"100 with two digits is in exponent form", &ModelParameters::adults, 100,
       "       0         0    0    0    0    0   0  1e+02        0          0          0\n"},
      {"a tiny value is in exponent form", &ModelParameters::lamda_ad, 0.00001234,
       "1.23e-05         0    0    0    0    0   0      0        0          0          0\n"},
      {"three digits for sigma_bio", &ModelParameters::sigma_bio, 0.12345,
       "       0         0    0    0    0    0   0      0        0          0      0.123\n"},
  };
  for (const Case& c : cases) {
    // One field is set per case, so the other ten must still print as 0; this relies on a plain
    // ModelParameters starting with zeros.
    ModelParameters p;
    p.*c.field = c.value;
    EXPECT_EQ(header_of(p), std::string(HEADER) + c.want) << c.name;
  }
}

std::vector<std::string> chart_lines(const DecisionTable& table, std::string* whole = nullptr) {
  std::FILE* stream = std::tmpfile();
  print_decision_chart(stream, table);
  std::string text = testing::contents_of(stream);
  std::fclose(stream);
  if (whole != nullptr) *whole = text;
  return testing::lines_of(text);
}

TEST(DecisionChart, LayoutOfGridAndAxes) {
  DecisionTable table{};
  const char codes[] = "DFEABR";
  for (int t = 0; t <= TMAX; ++t)
    for (int x = 0; x <= XMAX; ++x) table[t][x] = x == 0 ? 'D' : codes[(t + x) % 6];
  // The pattern would put 'F' here, since (60 + 1) % 6 is 1. The 'D' is looked for again at the
  // end of lines[20], the row of level 1.
  table[TMAX][1] = 'D';
  std::string whole;
  std::vector<std::string> lines = chart_lines(table, &whole);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "Energy    ");
  for (int x = XMAX; x >= 0; --x) {
    std::string want = (x < 10 ? "   " : "  ") + std::to_string(x) + " ";
    for (int t = 0; t <= TMAX; ++t) want += static_cast<char>(table[t][x]);
    EXPECT_EQ(lines[static_cast<std::size_t>(1 + XMAX - x)], want) << x;
    EXPECT_EQ(want.size(), 66u);
  }
  EXPECT_EQ(lines[21], "   0 " + std::string(61, 'D'));
  EXPECT_EQ(lines[20].back(), 'D');
  EXPECT_EQ(lines[22], "     0123456789012345678901234567890123456789012345678901234567890");
  // The tens digits start under time 10, after five columns of label and ten blanks.
  EXPECT_EQ(lines[23],
            "               11111111112222222222333333333344444444445555555555"
            "6");
  EXPECT_EQ(lines[24], "\t\t\tTIME");
  // The text must stop right after TIME with no newline, which is why the unsplit text is needed.
  EXPECT_EQ(whole.substr(whole.size() - 8), "\n\t\t\tTIME");
}

}  // namespace
}  // namespace settle
