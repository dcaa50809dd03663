#include <gtest/gtest.h>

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

const char* const DECISION_CASES[] = {"worked_example", "nobody_settles", "all_settle_early",
                                      "simulate_0",     "simulate_1",     "immortal_5"};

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
      if (want != "<missing>") {
        EXPECT_EQ(read_file(folder + "/" + file), want) << name << file;
      }
    }
  }
}

TEST(DecisionRun, SameSeedGivesIdenticalFilesAndOtherSeedsDiffer) {
  std::string params = read_file(golden_path("decision/worked_example/params.ini"));
  std::string outputs[3];
  const char* seeds[] = {"--seed 77", "--seed=77", "--seed 78"};
  for (int i = 0; i < 3; ++i) {
    std::string folder = make_temp_folder();
    write_file(folder + "/params.ini", params);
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
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              std::string("using ") + c.parameter_file + "\n")
        << c.name;
    EXPECT_NE(read_file(folder + "/" + c.stats_file), "<missing>") << c.name;
    if (std::string(c.stats_file) != "settle.txt") {
      EXPECT_EQ(read_file(folder + "/settle.txt"), "<missing>") << c.name;
    }
  }
}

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
  };
  for (const Case& c : cases) {
    std::string folder = folder_with_parameters("p.ini");
    BinaryRun run = run_binary(folder, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(read_file(folder + "/larv_hab.txt"), "<missing>") << c.name;
    EXPECT_EQ(read_file(folder + "/p.ini"),
              read_file(golden_path("decision/worked_example/params.ini")))
        << c.name << ": an input was overwritten";
  }
}

TEST(DecisionRun, MissingParameterFileStillSaysWhichFileItUses) {
  std::string folder = make_temp_folder();
  BinaryRun run = run_binary(folder, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "using default.ini\n");
  EXPECT_EQ(run.err, "Cannot open default.ini.\n");
}

TEST(DecisionRun, FullStandardOutputIsReported) {
  std::string folder = folder_with_parameters("p.ini");
  std::string command = std::string("cd '") + folder +
                        "' && '" SETTLE_BINARY
                        "' p.ini < /dev/null > /dev/full 2> err.txt; echo $? > status.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(folder + "/status.txt"), "1\n");
  EXPECT_EQ(read_file(folder + "/err.txt"), "Cannot write standard output.\n");
  EXPECT_NE(read_file(folder + "/settle.txt"), "<missing>");
}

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
