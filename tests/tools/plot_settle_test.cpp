/*
 * Runs plot_settle.R as a separate process on folders filled with small tables or with the output
 * of the simulation program, then compares its exit status, standard error and the picture files
 * it leaves. What the pictures hold is checked in R instead, through run_plot_check, whose script
 * answers with ok. Where a test loops over cases it mostly gives each a new folder, so no file
 * passes from one to the next; the comparison of run folders shares one and clears its picture
 * between cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "support/binary_run.h"
#include "support/test_support.h"
#include "tools/rscript.h"

namespace settle {
namespace {

using testing::golden_path;
using testing::make_temp_folder;
using testing::png_size;
using testing::read_file;
using testing::RscriptRun;
using testing::run_rscript;
using testing::write_file;

// SETTLE_SOURCE_DIR has to be a string literal, as the compiler joins it to the path that follows.
const std::string TOOLS = SETTLE_SOURCE_DIR "/tools";

// Fixtures written by hand: three steps of a run whose last step has one replicate left, so its
// row has no standard errors, and an exact curve one step longer than the statistics.
const char* STATISTICS =
    "time n settled var_settled ona var_ona onb var_onb\n"
    "0 3 100.0 5.0 40.0 2.0 60.0 3.0\n"
    "1 3 300.0 6.0 120.0 4.0 180.0 5.0\n"
    "2 1 500.0 nan 200.0 nan 300.0 nan\n";
// Also compared byte for byte with the settle.txt the program writes for a run without replicates,
// so a change to the program's header has to be made here too.
const char* HEADER_ONLY = "time n settled var_settled ona var_ona onb var_onb\n";
// A run of one replicate: no row has a standard error.
const char* ONE_REPLICATE =
    "time n settled var_settled ona var_ona onb var_onb\n"
    "0 1 100.0 nan 40.0 nan 60.0 nan\n"
    "1 1 300.0 nan 120.0 nan 180.0 nan\n";
// In each row settled is the sum of ona and onb, as in 118.25 + 172.25 = 290.5; keep that when
// changing a number.
const char* EXPECTED =
    "time settled ona onb\n"
    "0 110.000000 45.000000 65.000000\n"
    "1 290.500000 118.250000 172.250000\n"
    "2 480.000000 190.000000 290.000000\n"
    "3 610.000000 250.000000 360.000000\n";

TEST(PlotSettle, WritesTheFourPictures) {
  // The macro expands to GTEST_SKIP, which returns from the function it stands in, so it belongs
  // in the test body ahead of any work.
  SETTLE_SKIP_WITHOUT_R();
  for (const char* name : {"simulate_1", "all_settle_early"}) {
    std::string folder = make_temp_folder();
    write_file(folder + "/p.ini",
               read_file(golden_path(std::string("decision/") + name + "/params.ini")));
    // An assertion, as there is nothing to draw without the program's output; a failure ends the
    // whole test, the remaining names included.
    ASSERT_EQ(testing::run_binary(folder, "--seed 3 p.ini").status, 0);
    // The arguments reach the shell as they are, so the folder is quoted here.
    RscriptRun run = run_rscript(TOOLS + "/plot_settle.R", "'" + folder + "'", folder);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* picture : {"settlement", "policy"}) {
      std::string png = read_file(folder + "/" + picture + ".png");
      // png_size gives 0 and 0 for bytes that are not a PNG, so this fails for an absent picture
      // as well as for one of the wrong size.
      EXPECT_EQ(png_size(png), std::make_pair(1400u, 900u)) << name << picture;
      std::string pdf = read_file(folder + "/" + picture + ".pdf");
      EXPECT_EQ(pdf.substr(0, 5), "%PDF-") << name << picture;
      // The end marker is looked for as well as the header, as a file whose device was never
      // closed would lack it.
      EXPECT_NE(pdf.find("%%EOF"), std::string::npos) << name << picture;
    }
    // R opens Rplots.pdf by itself when a script draws with no device open, so its presence would
    // mean that something was drawn outside the pictures asked for.
    EXPECT_EQ(read_file(folder + "/Rplots.pdf"), "<missing>") << name;
  }
}

// What the drawn layers hold, checked in R on the fixtures above.
TEST(PlotSettle, LayersHoldTheFixtureCurves) {
  SETTLE_SKIP_WITHOUT_R();
  struct Case {
    const char* check;
    const char* statistics;
  };
  // Each check goes with the one table it is meant for, while the exact curve is the same for all
  // three.
  for (const Case& c : {Case{"exact_over_means", STATISTICS}, Case{"no_rows", HEADER_ONLY},
                        Case{"one_replicate", ONE_REPLICATE}}) {
    std::string folder = make_temp_folder();
    write_file(folder + "/settle.txt", c.statistics);
    write_file(folder + "/expected.txt", EXPECTED);
    RscriptRun run = testing::run_plot_check(c.check, folder);
    EXPECT_EQ(run.status, 0) << c.check << "\n" << run.err;
    EXPECT_EQ(run.out, "ok\n") << c.check;
  }
}

TEST(PlotSettle, PalettesStayApartForColourBlindReadersAndInGrey) {
  // The names are joined to "ggplot2 " as string literals, so they must be a literal too,
  // separated by spaces.
  SETTLE_SKIP_WITHOUT_R_PACKAGES("colorspace farver");
  // No fixtures are written for this check: the folder only receives r.out and r.err.
  std::string folder = make_temp_folder();
  RscriptRun run = testing::run_plot_check("palettes", folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok\n");
}

// The policy's legend and tiles, and the picture of several runs, on small tables.
TEST(PlotSettle, PolicyLegendAndComparedRuns) {
  SETTLE_SKIP_WITHOUT_R();
  for (const char* check : {"policy", "compare"}) {
    std::string folder = make_temp_folder();
    write_file(folder + "/settle.txt", STATISTICS);
    RscriptRun run = testing::run_plot_check(check, folder);
    EXPECT_EQ(run.status, 0) << check << "\n" << run.err;
    EXPECT_EQ(run.out, "ok\n") << check;
  }
}

// Several run folders: one picture of them all in the --out folder, or one line saying what is
// wrong.
TEST(PlotSettle, ComparesRunFolders) {
  SETTLE_SKIP_WITHOUT_R();
  std::string folder = make_temp_folder();
  for (const char* run : {"a", "b", "c"}) {
    std::string run_folder = folder + "/" + run;
    ASSERT_EQ(mkdir(run_folder.c_str(), 0755), 0);
    write_file(run_folder + "/settle.txt", STATISTICS);
  }
  // The folder out takes the pictures; empty exists but has no settle.txt, which is a different
  // error from a folder that is missing.
  for (const char* name : {"out", "empty"}) {
    ASSERT_EQ(mkdir((folder + "/" + name).c_str(), 0755), 0);
  }
  struct Case {
    const char* arguments;
    int status;
    const char* message;  // % standing for the folder
  };
  // The script runs inside the folder, so runs are named by relative paths and the messages repeat
  // them as typed. The case of seven runs also names folders twice, yet expects the message about
  // the limit: the count has to be checked before the duplicates.
  const Case cases[] = {
      {"--out out a b c", 0, ""},
      {"a empty", 1, "plot_settle.R: the statistics file empty/settle.txt does not exist\n"},
      {"--out missing a b", 1, "plot_settle.R: the folder missing does not exist\n"},
      {"--seed 1 a b", 1,
       "plot_settle.R: usage: plot_settle.R [--params NAME] [--seed N] [FOLDER [STATISTICS_FILE "
       "[EXPECTED_FILE]]] or plot_settle.R [--out FOLDER] RUN_FOLDER RUN_FOLDER...\n"},
      {"a b a b a b a", 1, "plot_settle.R: at most 6 runs in one picture, not 7\n"},
      {"--out out a b a", 1, "plot_settle.R: the run folder a is named twice\n"},
  };
  for (const Case& c : cases) {
    // Without this the picture of the first case would still be there for the refused ones, which
    // expect a width of 0.
    std::remove((folder + "/out/compare.png").c_str());
    RscriptRun run = run_rscript(TOOLS + "/plot_settle.R", c.arguments, folder);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    EXPECT_EQ(run.err, testing::with_folder(c.message, folder)) << c.arguments;
    EXPECT_EQ(png_size(read_file(folder + "/out/compare.png")).first, c.status == 0 ? 1400u : 0u)
        << c.arguments;
  }
  // The loop removes only the png, so the pdf of the one successful case is still in place here,
  // and it is there for the next run to remove.
  EXPECT_EQ(read_file(folder + "/out/compare.pdf").substr(0, 5), "%PDF-");

  // Runs of simulate 0 leave nothing to compare: that is said, and the pictures of an earlier
  // comparison are removed, as they belong to other files.
  for (const char* run : {"none1", "none2"}) {
    std::string run_folder = folder + "/" + run;
    ASSERT_EQ(mkdir(run_folder.c_str(), 0755), 0);
    write_file(run_folder + "/settle.txt", HEADER_ONLY);
  }
  RscriptRun run = run_rscript(TOOLS + "/plot_settle.R", "--out out none1 none2", folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "plot_settle.R: the statistics files of the runs hold no rows (no cohort was "
            "simulated): there is nothing to draw, so no compare.png or compare.pdf\n");
  // Nine characters are the length of "<missing>"; the cut keeps a failure from printing a whole
  // picture.
  EXPECT_EQ(read_file(folder + "/out/compare.png").substr(0, 9), "<missing>");
  EXPECT_EQ(read_file(folder + "/out/compare.pdf").substr(0, 9), "<missing>");
}

// The script's files and messages: which expected file it reads, what it does when there is
// nothing to draw, and the files it refuses.
TEST(PlotSettle, FilesAndMessages) {
  SETTLE_SKIP_WITHOUT_R();
  // larv_hab.txt and d_matrix.txt of a run without replicates, for the policy picture.
  std::string run_folder = make_temp_folder();
  write_file(run_folder + "/p.ini", read_file(golden_path("decision/simulate_0/params.ini")));
  ASSERT_EQ(testing::run_binary(run_folder, "--seed 1 p.ini").status, 0);
  // Proves that this run had no replicates and that HEADER_ONLY is what the program really writes
  // in that case.
  ASSERT_EQ(read_file(run_folder + "/settle.txt"), HEADER_ONLY);

  // The last member has a default, so a case names it only to leave the decision table out. When
  // settlement is false the status decides what is expected: after 0 the old pictures are gone,
  // after an error they are untouched.
  struct Case {
    const char* name;
    const char* statistics;
    const char* expected_name;  // nullptr: no expected file in the folder
    const char* expected;
    // Appended straight after the quoted folder, so a text that is not empty starts with a space.
    const char* arguments;  // after the folder
    int status;
    const char* message;         // the whole of standard error, % standing for the folder
    bool settlement;             // settlement.png written
    bool policy;                 // policy.png written
    bool decision_table = true;  // larv_hab.txt and d_matrix.txt in the folder
  };
  // Without rows the outcome depends on the expected file: with one the exact curve is drawn
  // alone, without one the settlement picture is left out, and both end with status 0 and a
  // message. A file that is refused gives status 1 and no picture at all, the policy included.
  const Case cases[] = {
      {"exact curve over the means", STATISTICS, "expected.txt", EXPECTED, "", 0, "", true, true},
      {"the run named in the caption", STATISTICS, nullptr, nullptr, " --params p.ini --seed 4", 0,
       "", true, true},
      {"an option without its value", STATISTICS, nullptr, nullptr, " --seed", 1,
       "plot_settle.R: usage: plot_settle.R [--params NAME] [--seed N] [FOLDER [STATISTICS_FILE "
       "[EXPECTED_FILE]]] or plot_settle.R [--out FOLDER] RUN_FOLDER RUN_FOLDER...\n",
       false, false},
      {"statistics without rows", HEADER_ONLY, nullptr, nullptr, "", 0,
       "plot_settle.R: %/settle.txt holds no rows (no cohort was simulated): there is nothing to "
       "draw in the "
       "settlement picture, so no settlement.png or settlement.pdf; the policy picture is drawn\n",
       false, true},
      {"no rows, the default expected file", HEADER_ONLY, "expected.txt", EXPECTED, "", 0,
       "plot_settle.R: %/settle.txt holds no rows (no cohort was simulated): the settlement "
       "picture shows the "
       "exact curve alone\n",
       true, true},
      {"no rows, an expected file named", HEADER_ONLY, "curve.txt", EXPECTED,
       " settle.txt curve.txt", 0,
       "plot_settle.R: %/settle.txt holds no rows (no cohort was simulated): the settlement "
       "picture shows the "
       "exact curve alone\n",
       true, true},
      {"an expected file named but missing", STATISTICS, nullptr, nullptr, " settle.txt curve.txt",
       1, "plot_settle.R: the expected file %/curve.txt does not exist\n", false, false},
      {"a statistics file where the expected file belongs", STATISTICS, "expected.txt", STATISTICS,
       "", 1,
       "plot_settle.R: %/expected.txt is not an expected settlement file: its header must be 'time "
       "settled ona "
       "onb'\n",
       false, false},
      {"an empty expected file", STATISTICS, "expected.txt", "", "", 1,
       "plot_settle.R: %/expected.txt is not an expected settlement file: its header must be 'time "
       "settled ona onb'\n",
       false, false},
      {"the decision table where the statistics file belongs", STATISTICS, nullptr, nullptr,
       " larv_hab.txt", 1,
       "plot_settle.R: %/larv_hab.txt is not a statistics file: its header must be 'time n "
       "settled var_settled ona var_ona onb var_onb'\n",
       false, false},
      {"an empty statistics file", "", nullptr, nullptr, "", 1,
       "plot_settle.R: %/settle.txt is not a statistics file: its header must be 'time n settled "
       "var_settled ona var_ona onb var_onb'\n",
       false, false},
      {"no decision table", STATISTICS, nullptr, nullptr, "", 1,
       "plot_settle.R: the decision table %/larv_hab.txt does not exist\n", false, false, false},
  };
  for (const Case& c : cases) {
    std::string folder = make_temp_folder();
    for (const char* name : {"larv_hab.txt", "d_matrix.txt"}) {
      // Copied from the single run above, so the program need not run again for each case.
      if (c.decision_table) write_file(folder + "/" + name, read_file(run_folder + "/" + name));
    }
    write_file(folder + "/settle.txt", c.statistics);
    // The script finds expected.txt without being told, while curve.txt is read only when the
    // arguments name it.
    if (c.expected_name != nullptr) write_file(folder + "/" + c.expected_name, c.expected);
    // Pictures of an earlier run must not outlive a run with nothing to draw.
    write_file(folder + "/settlement.png", "stale");
    write_file(folder + "/settlement.pdf", "stale");
    RscriptRun run =
        run_rscript(TOOLS + "/plot_settle.R", "'" + folder + "'" + c.arguments, folder);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    // The whole text is compared, so a stray R warning fails even a case that succeeds with an
    // empty message.
    EXPECT_EQ(run.err, testing::with_folder(c.message, folder)) << c.name;
    std::string settlement = read_file(folder + "/settlement.png");
    if (c.settlement) {
      EXPECT_EQ(png_size(settlement), std::make_pair(1400u, 900u)) << c.name;
    } else if (c.status == 0) {
      EXPECT_EQ(settlement, "<missing>") << c.name;
      EXPECT_EQ(read_file(folder + "/settlement.pdf"), "<missing>") << c.name;
    } else {
      // Every input has to be checked before a picture is written or removed. In the case without
      // a decision table the statistics are good, and still settlement.png must stay as it was.
      EXPECT_EQ(settlement, "stale") << c.name << ": a refused run changed the folder";
    }
    // No stale policy.png is planted, so a width of 0 here means that none was written.
    EXPECT_EQ(png_size(read_file(folder + "/policy.png")).first, c.policy ? 1400u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace settle
