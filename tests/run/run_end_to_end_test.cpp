/*
 * Runs the built settle binary as a user would and checks exit status, both output streams and the
 * files left behind. Most tests take the same path: make a fresh temporary folder, put a golden
 * parameter file in it, run the binary there with relative file names, then compare whole texts.
 * The tests share nothing but the golden files, which they only read, so they can run in any
 * order. Where a test needs its own redirections or a terminal, it builds a shell command around
 * SETTLE_BINARY instead of calling run_binary. The text "<missing>" stands for a file that is not
 * there.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::BinaryRun;
using testing::golden_path;
using testing::make_temp_folder;
using testing::read_file;
using testing::run_binary;
using testing::write_file;

// Each name is a folder under the golden decision/ folder with params.ini, stdout.txt and
// settle.txt; larv_hab.txt and d_matrix.txt may be absent. A new case needs its folder as well as
// its name here.
const char* const DECISION_CASES[] = {"worked_example", "nobody_settles", "all_settle_early",
                                      "simulate_0",     "simulate_1",     "immortal_5"};

// The seed is fixed and the texts are compared whole, so even one more random draw or a changed
// number format can show up as a difference.
TEST(DecisionRun, WholeOutputsMatchTheGoldenFiles) {
  for (const char* name : DECISION_CASES) {
    std::string golden = golden_path(std::string("decision/") + name + "/");
    std::string folder = make_temp_folder();
    write_file(folder + "/params.ini", read_file(golden + "params.ini"));
    BinaryRun run = run_binary(folder, "--seed 2026 params.ini");
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(run.out, read_file(golden + "stdout.txt")) << name;
    EXPECT_EQ(read_file(folder + "/settle.txt"), read_file(golden + "settle.txt")) << name;
    for (const char* file : {"larv_hab.txt", "d_matrix.txt"}) {
      std::string want = read_file(golden + file);
      // A case whose golden folder lacks this file makes no claim about it, so the run's own copy
      // is not compared.
      if (want != "<missing>") {
        EXPECT_EQ(read_file(folder + "/" + file), want) << name << file;
      }
    }
  }
}

// The goldens for standard output and settle.txt are the ones used without --expected. Computing
// the curve must therefore print nothing extra and must not shift the random stream that the
// replicates draw from.
TEST(DecisionRun, ExpectedFileMatchesItsGoldenAndLeavesEveryOtherOutputAsItWas) {
  for (const char* name : {"worked_example", "immortal_5"}) {
    std::string golden = golden_path(std::string("decision/") + name + "/");
    std::string folder = make_temp_folder();
    write_file(folder + "/params.ini", read_file(golden + "params.ini"));
    BinaryRun run = run_binary(folder, "--seed 2026 --expected expected.txt params.ini");
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(run.out, read_file(golden + "stdout.txt")) << name;
    EXPECT_EQ(read_file(folder + "/settle.txt"), read_file(golden + "settle.txt")) << name;
    EXPECT_EQ(read_file(folder + "/expected.txt"), read_file(golden + "expected.txt")) << name;
  }
}

// The first two runs give seed 77 in the two spellings, "--seed 77" and "--seed=77", so their
// equality also shows that both are parsed alike. The third run differs only in the seed.
TEST(DecisionRun, SameSeedGivesIdenticalFilesAndOtherSeedsDiffer) {
  std::string params = read_file(golden_path("decision/worked_example/params.ini"));
  std::string outputs[3];
  const char* seeds[] = {"--seed 77", "--seed=77", "--seed 78"};
  for (int i = 0; i < 3; ++i) {
    std::string folder = make_temp_folder();
    write_file(folder + "/params.ini", params);
    // A failed run must stop the test here: two absent statistics files would both read as
    // "<missing>" and pass as equal.
    ASSERT_EQ(run_binary(folder, std::string(seeds[i]) + " params.ini").status, 0);
    outputs[i] = read_file(folder + "/settle.txt");
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_NE(outputs[0], outputs[2]);
}

// A folder holding the worked example under the given parameter file name.
std::string folder_with_parameters(const std::string& name) {
  std::string folder = make_temp_folder();
  write_file(folder + "/" + name, read_file(golden_path("decision/worked_example/params.ini")));
  return folder;
}

// Each case stores the parameters under the name the binary is expected to pick, so a wrong choice
// fails to open its file. With no argument that name is default.ini, and the second positional
// argument replaces settle.txt.
TEST(DecisionRun, PositionalArgumentsNameTheParameterAndStatisticsFiles) {
  struct Case {
    const char* name;
    const char* parameter_file;
    const char* arguments;
    const char* stats_file;
  } cases[] = {
      {"no argument", "default.ini", "", "settle.txt"},
      {"one argument", "mine.ini", "mine.ini", "settle.txt"},
      {"two arguments", "mine.ini", "mine.ini stats.out", "stats.out"},
      {"a third argument changes nothing", "mine.ini", "mine.ini stats.out extra", "stats.out"},
      {"options do not count as positional", "mine.ini", "--seed 3 mine.ini --seed=4 stats.out",
       "stats.out"},
  };
  for (const Case& c : cases) {
    std::string folder = folder_with_parameters(c.parameter_file);
    BinaryRun run = run_binary(folder, c.arguments);
    EXPECT_EQ(run.status, 0) << c.name;
    // Takes the first line with its newline. If there is no newline, npos + 1 wraps to 0 and the
    // substring is empty, so the check fails instead of throwing.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              std::string("using ") + c.parameter_file + "\n")
        << c.name;
    EXPECT_NE(read_file(folder + "/" + c.stats_file), "<missing>") << c.name;
    // A named statistics file is written in place of settle.txt, not in addition to it.
    if (std::string(c.stats_file) != "settle.txt") {
      EXPECT_EQ(read_file(folder + "/settle.txt"), "<missing>") << c.name;
    }
  }
}

// In these cases status 2 marks a command line that cannot be understood and status 1 a file that
// cannot be used. Messages are compared whole and repeat the name as typed. The seed 2147483648 is
// one above the largest accepted value. /dev/full opens normally and fails only on writing, hence
// "Cannot write" and not "Cannot open". The ./p.ini and ./settle.txt cases need a check that sees
// through different spellings of one file.
TEST(DecisionRun, FailuresEndWithAMessageAndStatus) {
  struct Case {
    const char* name;
    const char* arguments;
    int status;
    const char* err;
  } cases[] = {
      {"missing parameter file", "absent.ini", 1, "Cannot open absent.ini.\n"},
      {"folder as parameter file", ".", 1, "Cannot open ..\n"},
      {"statistics in a missing folder", "p.ini no/such/folder.txt", 1,
       "Cannot open no/such/folder.txt.\n"},
      // The other outputs are whole, but a failed run leaves every output as it was.
      {"statistics on a full disk", "p.ini /dev/full", 1, "Cannot write /dev/full.\n"},
      {"statistics onto the parameter file", "p.ini ./p.ini", 1,
       "Cannot write ./p.ini: it must not be the same file as p.ini.\n"},
      {"endless device as parameter file", "/dev/zero", 1, "Cannot open /dev/zero.\n"},
      {"unknown option", "--frobnicate p.ini", 2,
       "Unknown option '--frobnicate'; 'settle --help' lists the options.\n"},
      {"seed out of range", "--seed 2147483648 p.ini", 2,
       "Invalid seed '2147483648': it must be a whole number from 0 to 2147483647.\n"},
      {"negative seed", "--seed=-1 p.ini", 2,
       "Invalid seed '-1': it must be a whole number from 0 to 2147483647.\n"},
      {"seed without a value", "p.ini --seed", 2,
       "Option --seed needs a value: a whole number from 0 to 2147483647.\n"},
      {"expected curve onto the parameter file", "--expected p.ini p.ini", 1,
       "Cannot write p.ini: it must not be the same file as p.ini.\n"},
      {"expected curve onto the statistics file", "--expected ./settle.txt p.ini", 1,
       "Cannot write ./settle.txt: it must not be the same file as settle.txt.\n"},
      {"expected curve in a missing folder", "--expected no/such/e.txt p.ini", 1,
       "Cannot open no/such/e.txt.\n"},
      {"expected curve on a full disk", "--expected /dev/full p.ini", 1,
       "Cannot write /dev/full.\n"},
      {"expected curve without a file name", "p.ini --expected", 2,
       "Option --expected needs a value: a file name.\n"},
  };
  for (const Case& c : cases) {
    std::string folder = folder_with_parameters("p.ini");
    BinaryRun run = run_binary(folder, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    // Even when the failure concerns another output, such as the statistics or the expected curve,
    // no larv_hab.txt may appear.
    EXPECT_EQ(read_file(folder + "/larv_hab.txt"), "<missing>") << c.name;
    // Matters most for the cases that name p.ini as an output: the refusal has to come before the
    // file is opened for writing, which would empty it.
    EXPECT_EQ(read_file(folder + "/p.ini"),
              read_file(golden_path("decision/worked_example/params.ini")))
        << c.name << ": an input was overwritten";
  }
}

// The folder is empty, so default.ini cannot be opened. The "using" line must still come out,
// which means it is printed before the outcome of reading is known.
TEST(DecisionRun, MissingParameterFileStillSaysWhichFileItUses) {
  std::string folder = make_temp_folder();
  BinaryRun run = run_binary(folder, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "using default.ini\n");
  EXPECT_EQ(run.err, "Cannot open default.ini.\n");
}

// Standard output has to go to /dev/full here, so the test writes its own command and passes the
// exit status on through status.txt.
TEST(DecisionRun, FullStandardOutputIsReported) {
  std::string folder = folder_with_parameters("p.ini");
  std::string command = std::string("cd '") + folder +
                        "' && '" SETTLE_BINARY
                        "' p.ini < /dev/null > /dev/full 2> err.txt; echo $? > status.txt";
  // This 0 is the status of the closing echo, not of the binary, whose own status is checked on
  // the next line.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(folder + "/status.txt"), "1\n");
  EXPECT_EQ(read_file(folder + "/err.txt"), "Cannot write standard output.\n");
  // Unlike the failures in the table above, a failed standard output does not take back the
  // statistics file.
  EXPECT_NE(read_file(folder + "/settle.txt"), "<missing>");
}

// The worked example, or the noisy fit with its observations, with one line replaced.
std::string folder_with_edit(bool fit, const std::string& line, const std::string& replacement) {
  std::string folder = make_temp_folder();
  std::string golden = golden_path(fit ? "fit/noisy_fit/" : "decision/worked_example/");
  std::string params = read_file(golden + (fit ? "fit.ini" : "params.ini"));
  // Replaces only the first match and leaves the rest of its line: "sigma_bio" becomes "sigma_bo"
  // and the value after it stays. If the text is not found, replace throws std::out_of_range, so
  // an edit that no longer fits the golden file cannot pass unnoticed.
  params.replace(params.find(line), line.size(), replacement);
  write_file(folder + "/p.ini", params);
  if (fit) write_file(folder + "/observed.txt", read_file(golden + "observed.txt"));
  return folder;
}

// A warning alone does not change the exit status. Status 1 in the "lamda_ad low" case comes from
// the fit, which refuses the 0 that the unreadable word turned into.
TEST(ParameterWarnings, BothRoadsWarnRightAfterReadingAndEndAsBefore) {
  struct Case {
    const char* name;
    bool fit;
    const char* line;
    const char* replacement;
    int status;
    const char* warnings;
    const char* err_after;  // what standard error holds after the warnings, in part
  } cases[] = {
      {"renamed key in a decision run", false, "sigma_bio", "sigma_bo", 0,
       "Warning: key 'sigma_bio' not found in p.ini; it and the 14 keys after it keep their "
       "defaults.\n",
       ""},
      {"word for a whole number in a decision run", false, "simulate 3", "simulate three", 0,
       "Warning: 'simulate' in p.ini has no whole number after it; it keeps its value 0.\n", ""},
      {"word for a real in a fit", true, "lamda_ad 0.1", "lamda_ad low", 1,
       "Warning: 'lamda_ad' in p.ini has no number after it; it reads as 0.\n",
       "Cannot fit lamda_ad = 0: it must lie strictly between 0 and 1.\n"},
      {"last key missing in a fit", true, "real_N 50", "realN 50", 0,
       "Warning: key 'real_N' not found in p.ini; it keeps its default.\n",
       "Convergence Failure @ "},
  };
  for (const Case& c : cases) {
    std::string folder = folder_with_edit(c.fit, c.line, c.replacement);
    BinaryRun run = run_binary(folder, "--seed 2026 p.ini");
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err.substr(0, std::string(c.warnings).size()), c.warnings) << c.name;
    // The min keeps substr from throwing when standard error is shorter than the expected
    // warnings; the rest is then empty.
    std::string rest = run.err.substr(std::min(run.err.size(), std::string(c.warnings).size()));
    // An empty err_after means that nothing may follow the warnings; otherwise the given text need
    // only occur somewhere after them.
    if (*c.err_after == '\0') {
      EXPECT_EQ(rest, "") << c.name;
    } else {
      EXPECT_NE(rest.find(c.err_after), std::string::npos) << c.name;
    }
    // Unbuffered, the two streams show the order of the writes: the warnings follow the line that
    // names the parameter file, before anything else. stdbuf preloads a library, which the
    // address sanitizer's runtime accepts only when told not to check its place.
    std::string unbuffered = "cd '" + folder +
                             "' && ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" "
                             "stdbuf -o0 '" SETTLE_BINARY
                             "' --seed 2026 p.ini < /dev/null > both.txt 2>&1";
    // std::system returns a wait status, so the exit code has to be extracted before it is
    // compared.
    EXPECT_EQ(WEXITSTATUS(std::system(unbuffered.c_str())), c.status) << c.name;
    // rfind with position 0 tries only the start of the text, so this is a prefix test.
    EXPECT_EQ(read_file(folder + "/both.txt").rfind(std::string("using p.ini\n") + c.warnings, 0),
              0u)
        << c.name;
  }
}

TEST(KeyWait, OnlyATerminalIsToldWhatTheWaitIsFor) {
  // Tries script once with a harmless command, because it may be absent or unable to open a
  // pseudo-terminal.
  if (std::system("script -qec true /dev/null < /dev/null > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs script (util-linux) and a pseudo-terminal to give the run a terminal";
  }
  struct Case {
    const char* name;
    const char* command;  // runs the binary as BIN with its outputs in out.txt and err.txt
    const char* err;
  } cases[] = {
      {"terminal",
       "printf '\\n' | script -qec \"BIN --seed 1 p.ini > out.txt 2> err.txt\" /dev/null "
       "> /dev/null",
       "\nPress Enter to simulate the cohorts.\n"},
      {"pipe", "printf '\\n' | BIN --seed 1 p.ini > out.txt 2> err.txt", ""},
      {"file", "printf '\\n' > key.txt && BIN --seed 1 p.ini < key.txt > out.txt 2> err.txt", ""},
      {"/dev/null", "BIN --seed 1 p.ini < /dev/null > out.txt 2> err.txt", ""},
  };
  // One plain run with the same seed gives the texts for all cases; run_binary leaves its standard
  // output in .stdout.
  std::string reference = folder_with_parameters("p.ini");
  ASSERT_EQ(run_binary(reference, "--seed 1 p.ini").status, 0);
  for (const Case& c : cases) {
    std::string folder = folder_with_parameters("p.ini");
    std::string command = c.command;
    // The path is put in single quotes. In the terminal case these sit inside the double quotes of
    // the -c argument, so the inner shell still sees them and a path with spaces stays one word.
    command.replace(command.find("BIN"), 3, "'" SETTLE_BINARY "'");
    // In the terminal case, -e makes script return the status of its command, so a failing binary
    // is noticed there too.
    ASSERT_EQ(std::system(("cd '" + folder + "' && " + command).c_str()), 0) << c.name;
    // In the terminal case both outputs go to files and only standard input is a terminal, so the
    // prompt must depend on standard input.
    EXPECT_EQ(read_file(folder + "/err.txt"), c.err) << c.name;
    // The prompt goes to standard error only: the console output and the files stay the same.
    EXPECT_EQ(read_file(folder + "/out.txt"), read_file(reference + "/.stdout")) << c.name;
    EXPECT_EQ(read_file(folder + "/settle.txt"), read_file(reference + "/settle.txt")) << c.name;
  }
}

// The folder holds no parameter file, so status 0 shows that both options are answered without
// needing one, and the absent larv_hab.txt that no simulation ran.
TEST(CommandLine, HelpAndVersion) {
  std::string folder = make_temp_folder();
  BinaryRun help = run_binary(folder, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: settle", 0), 0u);
  EXPECT_NE(help.out.find("--seed N"), std::string::npos);
  BinaryRun version = run_binary(folder, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("settle ", 0), 0u);
  EXPECT_NE(version.out.find("(commit "), std::string::npos);
  EXPECT_EQ(read_file(folder + "/larv_hab.txt"), "<missing>");
}

}  // namespace
}  // namespace settle
