// The values that the README and the reference quote from the example files are the values in
// those files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::lines_of;
using testing::read_file;

// Checks the quoted numbers by reading both sides afresh from the source tree: parameter files
// become key and value texts, and a Markdown table becomes rows of cells. Values stay as text
// until same_number or rounds_to compares them, the first for equality and the second to the
// precision shown. One test goes further and runs the settle binary in a temporary folder with the
// command taken from the tutorial, then compares its report with the table. Tests that loop over
// table cells also count them, so that a table or heading that no longer matches fails instead of
// passing with nothing compared.
const std::string SOURCES = SETTLE_SOURCE_DIR;

struct KeyLine {
  std::string key;
  std::string value;
};

// The key lines of an example parameter file, in file order: first word and second word.
std::vector<KeyLine> key_lines(const std::string& example) {
  std::vector<KeyLine> keys;
  // The key must start in the first column and be followed by a blank and a second word. "real_N
  // 1000 larvae" gives real_N and 1000; an indented line, one starting with '#', or a key without
  // a value gives no entry.
  std::regex key_line("^([a-zA-Z_][a-zA-Z0-9_]*)[ \t]+(\\S+)");
  for (const std::string& line : lines_of(read_file(SOURCES + "/examples/" + example))) {
    std::smatch match;
    if (std::regex_search(line, match, key_line)) keys.push_back({match[1], match[2]});
  }
  return keys;
}

// Loses the file order that key_lines keeps, and a key given twice keeps its last value. Callers
// look keys up with [], which yields "" for an absent key, and same_number rejects that.
std::map<std::string, std::string> values_of(const std::string& example) {
  std::map<std::string, std::string> values;
  for (const KeyLine& line : key_lines(example)) values[line.key] = line.value;
  return values;
}

// Both texts read as the same number (so "1.0" in a document matches "1" in a file).
bool same_number(const std::string& quoted, const std::string& in_file) {
  char* quoted_end = nullptr;
  char* file_end = nullptr;
  double a = std::strtod(quoted.c_str(), &quoted_end);
  double b = std::strtod(in_file.c_str(), &file_end);
  // Each text must be consumed to its end, so "20 mm" is not a number here. The empty checks are
  // needed because strtod on "" stops at once on the terminating '\0' and returns 0, which would
  // make two empty texts equal.
  return !quoted.empty() && *quoted_end == '\0' && !in_file.empty() && *file_end == '\0' && a == b;
}

// The cells of the Markdown table that follows the first line holding `heading`, without the
// rule line; backquotes are dropped. A table inside a list item is indented.
std::vector<std::vector<std::string>> table_after(const std::string& document,
                                                  const std::string& heading) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(read_file(SOURCES + "/" + document))) {
    // With the indentation gone, the tests for a leading bar below can look at position 0 alone.
    lines.push_back(std::regex_replace(line, std::regex("^\\s+"), ""));
  }
  // Two scans: first to the heading, then on to the first line that starts with a bar. If either
  // finds nothing, the index reaches the end and the result is empty, which the callers' size
  // assertions catch.
  std::size_t at = 0;
  while (at < lines.size() && lines[at].find(heading) == std::string::npos) ++at;
  while (at < lines.size() && lines[at].rfind("|", 0) != 0) ++at;
  std::vector<std::vector<std::string>> rows;
  for (; at < lines.size() && lines[at].rfind("|", 0) == 0; ++at) {
    // The rule line is recognised by dashes directly after the first bar, so the pages must write
    // it as "|---"; with a space between, it would count as a row.
    if (lines[at].rfind("|---", 0) == 0) continue;
    std::vector<std::string> cells;
    std::string line = lines[at].substr(1);
    // The opening bar is already cut off, so each cell is the text up to the next bar: " a | 1 |"
    // gives "a", then "1". Empty cells are kept, which keeps columns aligned with the header; text
    // after the last bar is dropped.
    for (std::size_t bar; (bar = line.find('|')) != std::string::npos; line.erase(0, bar + 1)) {
      std::string cell = std::regex_replace(line.substr(0, bar), std::regex("`|^\\s+|\\s+$"), "");
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(ExampleValues, KeysTableListsEveryKeyOfTheDefaultExampleInOrderWithItsValue) {
  std::vector<std::vector<std::string>> table =
      table_after("docs/parameter-file.md", "The keys, with the values of `examples/default.ini`");
  std::vector<KeyLine> keys = key_lines("default.ini");
  ASSERT_EQ(keys.size(), 20u);
  // Must be an assertion that stops the test, because the loop below indexes table[i + 1] for each
  // key.
  ASSERT_EQ(table.size(), keys.size() + 1) << "a header and one row per key";
  EXPECT_EQ(table[0][0], "key");
  EXPECT_EQ(table[0][1], "example");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::vector<std::string>& row = table[i + 1];
    ASSERT_GE(row.size(), 2u) << "row " << i + 1;
    EXPECT_EQ(row[0], keys[i].key) << "row " << i + 1;
    EXPECT_TRUE(same_number(row[1], keys[i].value))
        << row[0] << ": the table says " << row[1] << ", examples/default.ini says "
        << keys[i].value;
  }
}

TEST(ExampleValues, TutorialTableQuotesTheTruthAndTheStartOfTheFit) {
  std::vector<std::vector<std::string>> table =
      table_after("docs/fitting.md", "The recovered values beside the true ones");
  ASSERT_GE(table.size(), 3u);
  const std::vector<std::string>& header = table[0];
  struct Row {
    const char* label;
    const char* example;
  };
  // Pairs the label in a table row's first cell with the example file whose values that row must
  // quote.
  for (Row row : {Row{"true", "default.ini"}, Row{"start", "fit.ini"}}) {
    std::map<std::string, std::string> values = values_of(row.example);
    int checked = 0;
    for (const std::vector<std::string>& cells : table) {
      if (cells.empty() || cells[0] != row.label) continue;
      // Column 0 holds the label. Both sizes bound the loop because a row may have fewer cells
      // than the header.
      for (std::size_t c = 1; c < header.size() && c < cells.size(); ++c) {
        if (values.count(header[c]) == 0) continue;  // the objective's column
        EXPECT_TRUE(same_number(cells[c], values[header[c]]))
            << row.label << " " << header[c] << ": the table says " << cells[c] << ", "
            << row.example << " says " << values[header[c]];
        ++checked;
      }
    }
    // Catches a missing row or a renamed column, for which the loops above would compare too
    // little without failing.
    EXPECT_EQ(checked, 10) << row.label << ": the ten fitted parameters";
  }
}

// "examples/fit.ini is default.ini with fitmodel 20, real_N 1000 and five starting values moved
// off the truth": every other key is the same in both files.
TEST(ExampleValues, FitExampleDiffersFromTheDefaultExampleAsTheTutorialSays) {
  // Held in a named variable because the match points into this string. The page is searched as
  // one text, since the quoted sentence may wrap between its two halves.
  std::string fitting = read_file(SOURCES + "/docs/fitting.md");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(fitting, match,
                                std::regex("`examples/fit.ini` is `default.ini` with `fitmodel "
                                           "(\\S+)`,\\s+`real_N (\\S+)` and five starting")));
  std::map<std::string, std::string> truth = values_of("default.ini");
  std::map<std::string, std::string> start = values_of("fit.ini");
  ASSERT_EQ(start.size(), 20u);
  EXPECT_TRUE(same_number(match[1], start["fitmodel"]));
  EXPECT_TRUE(same_number(match[2], start["real_N"]));
  int moved = 0;
  for (const auto& [key, value] : start) {
    if (key == "fitmodel" || key == "real_N") continue;
    // A key that default.ini lacks reads as "" here and so counts as moved.
    if (!same_number(value, truth[key])) ++moved;
  }
  EXPECT_EQ(moved, 5);
}

// Within half a unit of the last digit the document shows ("0.56" stands for 0.555 to 0.565).
bool rounds_to(const std::string& shown, double value) {
  // Spaces may group digits, as in "1 234.5"; strtod would stop at the first one.
  std::string digits = std::regex_replace(shown, std::regex(" "), "");
  std::size_t point = digits.find('.');
  // "0.56" has 4 characters and its point at 1, giving 2 decimals and a tolerance of 0.005; "12"
  // gives 0 decimals and 0.5. Plain decimal notation is assumed, as an exponent would be counted
  // among the decimals.
  int decimals = point == std::string::npos ? 0 : static_cast<int>(digits.size() - point - 1);
  char* end = nullptr;
  double quoted = std::strtod(digits.c_str(), &end);
  // The factor just above 1 keeps a value lying exactly on the half unit, such as 0.565 for
  // "0.56", from failing through floating-point error.
  return !digits.empty() && *end == '\0' &&
         std::fabs(quoted - value) <= 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9);
}

// The header and the one row of a tab-separated report, by column name.
std::map<std::string, std::string> report_row(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  std::map<std::string, std::string> row;
  // Any other number of lines gives an empty map, which the caller reports together with the
  // file's text.
  if (lines.size() != 2) return row;
  std::regex tab("\t");
  // The -1 selects the text between the tabs instead of the tabs themselves. The iterators refer
  // to the regex, so it has to outlive them.
  std::sregex_token_iterator name(lines[0].begin(), lines[0].end(), tab, -1);
  std::sregex_token_iterator value(lines[1].begin(), lines[1].end(), tab, -1);
  for (std::sregex_token_iterator end; name != end && value != end; ++name, ++value) {
    row[*name] = *value;
  }
  return row;
}

// The tutorial's fit, run as the tutorial writes it, gives the values its table quotes.
TEST(ExampleValues, TutorialFitGivesTheQuotedFittedValues) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "checked in the release build: under the sanitizers this fit takes a minute";
#endif
  std::string fitting = read_file(SOURCES + "/docs/fitting.md");
  std::smatch command;
  // Group 1 holds the options without the program's path, as run_binary takes them. The whole
  // match, newline included, must also stand in the README.
  ASSERT_TRUE(std::regex_search(fitting, command,
                                std::regex("\\.\\./build/settle (--seed [^\n]* fit\\.ini)\n")));
  EXPECT_NE(read_file(SOURCES + "/README.md").find(command[0]), std::string::npos)
      << "the tour's fit is not the tutorial's";

  std::string folder = testing::make_temp_folder();
  // The run happens among copies, so the command's relative file name resolves and the report
  // lands outside the sources.
  for (const char* file : {"fit.ini", "observed.txt"}) {
    testing::write_file(folder + "/" + file, read_file(SOURCES + "/examples/" + file));
  }
  ASSERT_EQ(testing::run_binary(folder, command[1]).status, 0);
  std::map<std::string, std::string> report = report_row(read_file(folder + "/report.tsv"));
  ASSERT_FALSE(report.empty()) << read_file(folder + "/report.tsv");

  std::vector<std::vector<std::string>> table =
      table_after("docs/fitting.md", "The recovered values beside the true ones");
  ASSERT_GE(table.size(), 1u);
  const std::vector<std::string>& header = table[0];
  int checked = 0;
  for (const std::vector<std::string>& cells : table) {
    if (cells.empty() || cells[0] != "fitted") continue;
    ASSERT_EQ(cells.size(), header.size());
    for (std::size_t c = 1; c < header.size(); ++c) {
      // A heading that is no column of the report is taken to be the objective, which the report
      // calls best_value.
      std::string column = report.count(header[c]) != 0 ? header[c] : "best_value";
      EXPECT_TRUE(rounds_to(cells[c], std::strtod(report[column].c_str(), nullptr)))
          << header[c] << ": the table says " << cells[c] << ", the fit gives " << report[column];
      ++checked;
    }
  }
  EXPECT_EQ(checked, 11) << "the ten fitted parameters and the objective";
}

// "made by examples/make_observed.sh: a decision run with 100 replicate cohorts and --seed 11"
TEST(ExampleValues, ObservationsRecipeIsTheScriptsRecipe) {
  std::smatch match;
  std::string fitting = read_file(SOURCES + "/docs/fitting.md");
  ASSERT_TRUE(std::regex_search(fitting, match,
                                std::regex("with (\\d+) replicate cohorts and `--seed (\\d+)`")));
  std::string script = read_file(SOURCES + "/examples/make_observed.sh");
  // The character after each number ends it: with 100, "simulate 100/" does not match "simulate
  // 1000/", and the space after the seed does the same.
  EXPECT_NE(script.find("simulate " + match[1].str() + "/"), std::string::npos);
  EXPECT_NE(script.find("--seed " + match[2].str() + " "), std::string::npos);
}

TEST(ExampleValues, TourQuotesTheExampleCohorts) {
  std::string readme = read_file(SOURCES + "/README.md");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(readme, match, std::regex("simulates (\\d+) cohorts")));
  EXPECT_TRUE(same_number(match[1], values_of("default.ini")["simulate"]));
}

}  // namespace
}  // namespace settle
