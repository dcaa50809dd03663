#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "tools/rscript.h"

namespace settle {
namespace {

using testing::make_temp_folder;
using testing::png_size;
using testing::read_file;
using testing::RscriptRun;
using testing::write_file;

// Fixtures written by hand: three observation lines (one with text after its numbers, one with a
// single number), an exact curve, and a profile of two parameters listed out of the fitted keys'
// order, one grid point with an infinite objective; the least objective of the table is 100.25,
// on rho1's profile.
const char* OBSERVED =
    "0.04 0.00\n"
    "0.13 0.0006 after the numbers\n"
    "0.21\n";
const char* EXPECTED =
    "time settled ona onb\n"
    "0 110.000000 45.000000 65.000000\n"
    "1 290.500000 118.250000 172.250000\n"
    "2 480.000000 190.000000 290.000000\n";
const char* PROFILE =
    "parameter\tvalue\tobjective\tlamda_ad\tlamda_bio\trho1\trho2\tbiofilmed\tdelta\tgamma\tcost\t"
    "phi\tmeanx\n"
    "phi\t1\t105.5\t0.3\t0.28\t0.9\t0.96\t0.88\t1\t0.5\t0.7\t1\t8\n"
    "phi\t2\tinf\t0.3\t0.28\t0.9\t0.96\t0.88\t1\t0.5\t0.7\t2\t8\n"
    "rho1\t0.8\t140\t0.3\t0.28\t0.8\t0.96\t0.88\t1\t0.5\t0.7\t2.2\t8\n"
    "rho1\t0.9\t100.25\t0.3\t0.28\t0.9\t0.96\t0.88\t1\t0.5\t0.7\t2.2\t8\n"
    "rho1\t0.95\t101\t0.3\t0.28\t0.95\t0.96\t0.88\t1\t0.5\t0.7\t2.2\t8\n";
// Numbers settled by step out of the report's real_N, at the steps the curve reaches.
const char* COUNTS =
    "step adult biofilm\n"
    "0 10 0\n"
    "1 50 20\n"
    "2 90 60\n";
// A truth with a key that was not profiled (meanx) and one that is not fitted (stdx).
const char* TRUTH = "lamda_ad 0.3\nrho1 0.947\nphi 2.2\nmeanx 8\nstdx 0.8\n";
// A fit report whose answer lies 0.25 above the least objective of the profile.
const char* REPORT =
    "seed\treal_N\tbest_value\tlamda_ad\tlamda_"
    "bio\trho1\trho2\tdelta\tgamma\tphi\tcost\tbiofilmed\tmeanx\t"
    "objective\n"
    "1\t200\t100.5\t0.3\t0.28\t0.9\t0.96\t1\t0.5\t2.2\t0.7\t0.88\t8\texact\n";

std::string fixture_folder() {
  std::string folder = make_temp_folder();
  write_file(folder + "/observed.txt", OBSERVED);
  write_file(folder + "/counts.txt", COUNTS);
  write_file(folder + "/expected.txt", EXPECTED);
  write_file(folder + "/profile.tsv", PROFILE);
  // The same profile with its infinite objective as the program writes one no search got below.
  std::string stand_in = PROFILE;
  stand_in.replace(stand_in.find("\tinf\t"), 5, "\t1.0000000000000001e+300\t");
  write_file(folder + "/profile_stand_in.tsv", stand_in);
  write_file(folder + "/truth.ini", TRUTH);
  write_file(folder + "/report.tsv", REPORT);
  return folder;
}

// What the drawn layers hold, checked in R on the fixtures above.
TEST(PlotFit, LayersHoldTheFixtureValues) {
  SETTLE_SKIP_WITHOUT_R();
  for (const char* check : {"fit", "fit_counts", "fit_scales", "profiles", "profile_stand_in"}) {
    std::string folder = fixture_folder();
    RscriptRun run = testing::run_plot_check(check, folder);
    EXPECT_EQ(run.status, 0) << check << "\n" << run.err;
    EXPECT_EQ(run.out, "ok\n") << check;
  }
}

// The script's files and messages: the optional and the named inputs, and the ones it refuses.
TEST(PlotFit, FilesAndMessages) {
  SETTLE_SKIP_WITHOUT_R();
  struct Case {
    const char* name;
    const char* remove;     // a fixture file taken away, or ""
    const char* arguments;  // % standing for the folder
    int status;
    const char* message;  // the whole of standard error, % standing for the folder
    bool fit;             // fit.png written
    bool profiles;        // profiles.png written
  };
  const Case cases[] = {
      {"every file and the truth", "", "--truth truth.ini %", 0, "", true, true},
      {"the truth's curve", "", "--truth truth.ini --truth-curve expected.txt %", 0, "", true,
       true},
      {"no report: no caption, and still both pictures", "report.tsv", "%", 0, "", true, true},
      {"the truth after the folder", "", "% --truth truth.ini", 0, "", true, true},
      {"no profile: the fit alone", "profile.tsv", "%", 0,
       "plot_fit.R: no profile in %/profile.tsv: no profiles.png or profiles.pdf\n", true, false},
      {"files named", "", "% observed.txt expected.txt profile.tsv", 0, "", true, true},
      {"counts by step, proportions of the report's real_N", "", "% counts.txt", 0, "", true, true},
      {"counts by step without a report", "report.tsv", "% counts.txt", 1,
       "plot_fit.R: %/counts.txt holds numbers settled by step: as proportions they need the "
       "fit's real_N, from its report (--fit-report report.tsv)\n",
       false, false},
      {"a named profile missing", "profile.tsv", "% observed.txt expected.txt profile.tsv", 1,
       "plot_fit.R: the profile file %/profile.tsv does not exist\n", false, false},
      {"no observations", "observed.txt", "%", 1,
       "plot_fit.R: the observations %/observed.txt do not exist\n", false, false},
      {"a truth file missing", "truth.ini", "--truth truth.ini %", 1,
       "plot_fit.R: the parameter file %/truth.ini does not exist\n", false, false},
      {"the truth's curve missing", "", "--truth-curve truth.txt %", 1,
       "plot_fit.R: the truth's expected file %/truth.txt does not exist\n", false, false},
      {"a profile as the truth's curve", "", "--truth-curve profile.tsv %", 1,
       "plot_fit.R: %/profile.tsv is not an expected settlement file: its header must be 'time "
       "settled ona onb'\n",
       false, false},
      {"a statistics file as the profile", "", "% observed.txt expected.txt expected.txt", 1,
       "plot_fit.R: %/expected.txt is not a profile file: its header must start with "
       "'parameter\tvalue\t"
       "objective'\n",
       false, false},
  };
  for (const Case& c : cases) {
    std::string folder = fixture_folder();
    if (*c.remove != '\0') std::remove((folder + "/" + c.remove).c_str());
    // Pictures of an earlier run must not outlive a run without a profile.
    write_file(folder + "/profiles.png", "stale");
    RscriptRun run = testing::run_rscript(SETTLE_SOURCE_DIR "/tools/plot_fit.R",
                                          testing::with_folder(c.arguments, folder), folder);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err, testing::with_folder(c.message, folder)) << c.name;
    EXPECT_EQ(png_size(read_file(folder + "/fit.png")),
              c.fit ? std::make_pair(1400u, 900u) : std::make_pair(0u, 0u))
        << c.name;
    std::string profiles = read_file(folder + "/profiles.png");
    if (c.profiles) {
      EXPECT_EQ(png_size(profiles), std::make_pair(1400u, 1000u)) << c.name;
    } else {
      EXPECT_EQ(profiles, c.status == 0 ? "<missing>" : "stale") << c.name;
    }
  }
}

}  // namespace
}  // namespace settle
