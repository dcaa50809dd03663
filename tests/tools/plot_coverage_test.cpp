#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/rscript.h"

namespace settle {
namespace {

using testing::make_temp_folder;
using testing::read_file;
using testing::write_file;

const char* const KEYS[] = {"lamda_ad", "lamda_bio", "rho1", "rho2",      "delta",
                            "gamma",    "phi",       "cost", "biofilmed", "meanx"};

// Four datasets of one likelihood whose free fits all score 10. Every fixed fit scores 10.5 from
// the answer (W = 1) and 12 from the truth, except: meanx rises by 0.5, 1, 3 and 0.1 (W 1, 2, 4
// from the truth's 12, 0.2 before dataset 4's correction); lamda_ad in dataset 1 is lower from the
// truth (10.25: W 0.5); and cost in dataset 4 scores 9, below the free fit, which makes 9 that
// dataset's free value: its W are 2 higher (meanx 2.2, the others 3), and cost's own is 0.
std::string fits_fixture() {
  std::string text =
      "likelihood\tdataset\tkey\ttruth\tfitted\tfree\tfixed_from_answer\tfixed_from_truth\n";
  const double meanx_rise[] = {0.5, 1, 3, 0.1};
  for (int d = 1; d <= 4; ++d) {
    for (const char* key : KEYS) {
      const std::string k = key;
      double answer = 10.5;
      double truth = 12;
      if (k == "meanx") answer = 10 + meanx_rise[d - 1];
      if (k == "lamda_ad" && d == 1) truth = 10.25;
      if (k == "cost" && d == 4) answer = 9;
      char line[200];
      std::snprintf(line, sizeof line, "multinomial\t%d\t%s\t1\t%g\t10\t%g\t%g\n", d, key,
                    1 + 0.5 * d, answer, truth);
      text += line;
    }
  }
  return text;
}

// Dataset 1 profiled: meanx's interval holds the truth (W 1: inside, agree), delta's does not
// (W 1: inside, disagree); every other key's interval holds it.
std::string profiled_fixture() {
  std::string text = "likelihood\tdataset\tkey\ttruth\tlow\thigh\tidentified\tprofiled_value\n";
  for (const char* key : KEYS) {
    const std::string k = key;
    text +=
        "multinomial\t1\t" + k + "\t1\t" + (k == "delta" ? "1.5\t2\t1" : "0.5\t3\t0") + "\t10\n";
  }
  return text;
}

std::map<std::string, std::map<std::string, std::string>> table_of(const std::string& text) {
  std::vector<std::string> lines = testing::lines_of(text);
  std::map<std::string, std::map<std::string, std::string>> table;
  std::vector<std::string> header;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    std::istringstream in(lines[i]);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    if (i == 0) {
      header = cells;
      continue;
    }
    for (std::size_t c = 0; c < cells.size() && c < header.size(); ++c) {
      table[cells[1]][header[c]] = cells[c];
    }
  }
  return table;
}

TEST(PlotCoverage, TableAndPictureOfAKnownStudy) {
  SETTLE_SKIP_WITHOUT_R();
  const std::string folder = make_temp_folder();
  write_file(folder + "/fits.tsv", fits_fixture());
  write_file(folder + "/profiled.tsv", profiled_fixture());
  write_file(
      folder + "/study.tsv",
      "K\t4\nprofiled\t1\nseed\t7\njobs\t2\nseconds\t3\nfixed\tone-start\ncommit\tsettle test\n");
  testing::RscriptRun run =
      testing::run_rscript(SETTLE_SOURCE_DIR "/tools/plot_coverage.R", "'" + folder + "'", folder);
  ASSERT_EQ(run.status, 0) << run.err;
  auto table = table_of(read_file(folder + "/coverage.tsv"));
  // meanx: W 1, 2, 6 and 2.2: three of four inside
  EXPECT_EQ(table["meanx"]["coverage"], "0.75");
  // the others: W 1 in datasets 1 to 3 (0.5 for lamda_ad in 1), 3 in dataset 4: all inside
  EXPECT_EQ(table["rho1"]["coverage"], "1");
  EXPECT_EQ(table["lamda_ad"]["coverage"], "1");
  EXPECT_EQ(table["cost"]["fixed_beats_free"], "1");
  EXPECT_EQ(table["rho1"]["fixed_beats_free"], "0");
  EXPECT_EQ(table["delta"]["disagree"], "1");
  EXPECT_EQ(table["delta"]["disagree_datasets"], "1");
  EXPECT_EQ(table["meanx"]["disagree"], "0");
  EXPECT_EQ(table["delta"]["determined"], "1");
  EXPECT_EQ(table["meanx"]["median_width"], "2.5");
  // fitted values 1.5, 2, 2.5, 3
  EXPECT_EQ(table["meanx"]["sd_fitted"].substr(0, 8), "0.645497");
  // W 1, 2, 4 (the truth's 12 is below the answer's 13) and 2.2: R's default quantile,
  // 2.2 + 0.85 x (4 - 2.2)
  EXPECT_EQ(table["meanx"]["w_95"].substr(0, 4), "3.73");
  const std::string md = read_file(folder + "/coverage.md");
  EXPECT_NE(md.find("from the study's seed 7), 1 of them profiled; 44 fits in 3 s on 2 jobs; "
                    "fixed fits: one-start."),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("multinomial: in 1 of 4 datasets a fixed fit scored more than 0.01 below the "
                    "free fit (by more than 0.1 in 1, more than 1 in 0, more than 1.92 in 0)."),
            std::string::npos)
      << md;
  EXPECT_EQ(testing::png_size(read_file(folder + "/w_quantiles.png")).first, 1000u);

  // a study that measured its processor time and the machine's load says them
  write_file(folder + "/study.tsv",
             "K\t4\nprofiled\t1\nseed\t7\njobs\t2\nseconds\t3\ncpu_seconds\t5\nload\t12.5\n"
             "fixed\tone-start\ncommit\tsettle test\n");
  run =
      testing::run_rscript(SETTLE_SOURCE_DIR "/tools/plot_coverage.R", "'" + folder + "'", folder);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(read_file(folder + "/coverage.md")
                .find("44 fits in 3 s on 2 jobs (processor time 5 s; load average 12.5 at the "
                      "start); fixed fits: one-start."),
            std::string::npos);
}

// A fit that failed reads nan (it left no report). Dataset 2's meanx lost both fixed fits, every
// dataset's gamma lost both, and dataset 3's rho1 lost the one from the truth: the table is
// written whole over the rest (meanx's coverage over three datasets, gamma's over none, rho1's
// from the fit that remains), says what is missing, and the status says that it is not all.
TEST(PlotCoverage, FailedFitsAreCountedAndTheStatusSaysSo) {
  SETTLE_SKIP_WITHOUT_R();
  const std::string folder = make_temp_folder();
  std::vector<std::string> lines = testing::lines_of(fits_fixture());
  std::string fits = lines[0] + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    std::istringstream in(lines[i]);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    const bool both = (cells[1] == "2" && cells[2] == "meanx") || cells[2] == "gamma";
    if (both) cells[6] = "nan";
    if (both || (cells[1] == "3" && cells[2] == "rho1")) cells[7] = "nan";
    for (std::size_t c = 0; c < cells.size(); ++c)
      fits += cells[c] + (c + 1 < cells.size() ? "\t" : "\n");
  }
  write_file(folder + "/fits.tsv", fits);
  write_file(folder + "/profiled.tsv", profiled_fixture());
  write_file(
      folder + "/study.tsv",
      "K\t4\nprofiled\t1\nseed\t7\njobs\t2\nseconds\t3\nfixed\tone-start\ncommit\tsettle test\n");
  const testing::RscriptRun run =
      testing::run_rscript(SETTLE_SOURCE_DIR "/tools/plot_coverage.R", "'" + folder + "'", folder);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("plot_coverage.R: some fits failed: the table leaves them out"),
            std::string::npos)
      << run.err;
  auto table = table_of(read_file(folder + "/coverage.tsv"));
  // meanx: W 1, 6 and 2.2 of datasets 1, 3 and 4
  EXPECT_EQ(table["meanx"]["datasets"], "3");
  EXPECT_EQ(table["meanx"]["coverage"].substr(0, 8), "0.666666");
  EXPECT_EQ(table["gamma"]["datasets"], "0");
  EXPECT_EQ(table["rho1"]["datasets"], "4");
  const std::string md = read_file(folder + "/coverage.md");
  EXPECT_NE(md.find("| multinomial | `gamma` |  |  |  | 0 |"), std::string::npos) << md;
  EXPECT_NE(md.find("multinomial: fits failed (data/*/multinomial/failed.txt): 11 fixed, 0 free, 0 "
                    "profiled; W_k is missing in 5 of 40 cases"),
            std::string::npos)
      << md;
  EXPECT_EQ(testing::png_size(read_file(folder + "/w_quantiles.png")).first, 1000u);
}

// The study itself, with a stand-in for the binary whose fits take no time: the decision run of
// each dataset is the real one; every free fit fails, and every fixed fit reports 5. A failed free
// fit used to end its job (no answer to copy), and with it the study, before the table.
TEST(CoverageStudy, AFailedFreeFitIsCountedAndTheTableIsWritten) {
  SETTLE_SKIP_WITHOUT_R();
  const std::string folder = make_temp_folder();
  const std::string stand_in = folder + "/stand_in.sh";
  write_file(stand_in,
             "#!/bin/sh\n"
             "case \" $* \" in *' --objective '*) ;; *) exec '" SETTLE_BINARY
             "' \"$@\" ;; esac\n"
             "case \" $* \" in *' --write-fitted '*) echo 'no free fit' >&2; exit 1 ;; esac\n"
             "while [ $# -gt 0 ]; do\n"
             "  [ \"$1\" = --fit-report ] && printf 'best_value\\n5\\n' > \"$2\"\n"
             "  shift\n"
             "done\n");
  chmod(stand_in.c_str(), 0755);
  const std::string command =
      "cd '" + folder + "' && K=2 PROFILED=0 JOBS=2 LIKELIHOODS=multinomial '" +
      SETTLE_SOURCE_DIR "/examples/coverage.sh' '" + stand_in + "' study > out 2> err";
  const int raw = std::system(command.c_str());
  const std::string err = read_file(folder + "/err");
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << err;
  EXPECT_EQ(err.find("cannot stat"), std::string::npos) << err;
  EXPECT_NE(err.find("plot_coverage.R: no W_k was measured"), std::string::npos) << err;
  const std::string md = read_file(folder + "/study/coverage.md");
  EXPECT_NE(md.find("multinomial: fits failed (data/*/multinomial/failed.txt): 0 fixed, 2 free, 0 "
                    "profiled; W_k is missing in 20 of 20 cases"),
            std::string::npos)
      << md;
  EXPECT_EQ(table_of(read_file(folder + "/study/coverage.tsv"))["meanx"]["datasets"], "0");
}

}  // namespace
}  // namespace settle
