/*
 * Runs the golden regeneration script as a real process and checks its exit status, its messages
 * and the files it leaves. Each run works on a copy of the golden folder inside a fresh temporary
 * folder, so the files in the source tree stay the reference to compare with. The binary handed to
 * the script is either the real one, which must cause no rewrite, or a small shell script that
 * changes its output, its status or its standard error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::read_file;

// Paths relative to the golden folder, so that one entry names both the copy and its original.
// They are a selection from the 20 files the script counts.
const char* const GOLDEN_FILES[] = {"decision/worked_example/stdout.txt",
                                    "decision/worked_example/settle.txt",
                                    "decision/worked_example/larv_hab.txt",
                                    "decision/worked_example/d_matrix.txt",
                                    "decision/immortal_5/settle.txt",
                                    "fit/noisy_fit/stdout.txt",
                                    "fit/noisy_fit/stderr.txt",
                                    "fit/converges_at_once/stderr.txt"};

struct Regeneration {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the regeneration script with `binary` on a copy of the golden folder.
Regeneration regenerate(const std::string& folder, const std::string& binary) {
  // The redirections bind to the script alone, and && keeps it from starting when the copy fails.
  // Paths stand in single quotes, so none may contain one.
  std::string command = "cp -R '" SETTLE_SOURCE_DIR "/tests/golden' '" + folder +
                        "/golden' && '" SETTLE_SOURCE_DIR "/tests/golden/regenerate.sh' '" +
                        binary + "' '" + folder + "/golden' > '" + folder + "/out' 2> '" + folder +
                        "/err'";
  int raw = std::system(command.c_str());
  // std::system gives a wait status, not an exit code: on Linux, exit 1 arrives as 256 and is
  // decoded to 1. A shell ended by a signal gives -1.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(folder + "/out"),
          read_file(folder + "/err")};
}

// A stand-in for the binary: a shell script whose body runs the real one as "$REAL".
std::string stand_in(const std::string& folder, const std::string& body) {
  std::string path = folder + "/stand_in.sh";
  testing::write_file(path, "#!/bin/sh\nREAL='" SETTLE_BINARY "'\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(GoldenRegeneration, TheBinaryGivesBackEveryGoldenFile) {
  std::string folder = testing::make_temp_folder();
  Regeneration run = regenerate(folder, SETTLE_BINARY);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "regenerate.sh: 20 golden files, 0 rewritten\n");
  for (const char* file : GOLDEN_FILES) {
    EXPECT_EQ(read_file(folder + "/golden/" + file), read_file(testing::golden_path(file))) << file;
  }
}

TEST(GoldenRegeneration, RewritesNothingAfterACrashOrAnUnexpectedMessage) {
  struct Case {
    const char* name;
    // $$ makes the shell signal itself. The other bodies run the real binary first, so only the
    // status or standard error is off; the last speaks up only when the arguments end in fit.ini,
    // which lets the decision runs pass.
    const char* body;
    // The crash text stops before the number, leaving the reported status open.
    const char* err;  // part of the message
  } cases[] = {
      {"crash", "kill -SEGV $$", "regenerate.sh: decision/all_settle_early ended with status "},
      {"failure", "\"$REAL\" \"$@\"; exit 3",
       "regenerate.sh: decision/all_settle_early ended with status 3\n"},
      {"message in a decision run", "\"$REAL\" \"$@\"; echo 'Warning: odd' >&2",
       "regenerate.sh: decision/all_settle_early wrote to standard error:\nWarning: odd\n"},
      {"message in a fit", "\"$REAL\" \"$@\"; case \"$*\" in *fit.ini) echo 'odd' >&2;; esac",
       "regenerate.sh: fit/converges_at_once wrote unexpected standard error:\nodd\n"},
  };
  for (const Case& c : cases) {
    std::string folder = testing::make_temp_folder();
    Regeneration run = regenerate(folder, stand_in(folder, c.body));
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << ": " << run.err;
    for (const char* file : GOLDEN_FILES) {
      EXPECT_EQ(read_file(folder + "/golden/" + file), read_file(testing::golden_path(file)))
          << c.name << ": " << file;
    }
  }
}

TEST(GoldenRegeneration, RewritesTheFilesOfADifferentBinaryAndNamesThem) {
  std::string folder = testing::make_temp_folder();
  Regeneration run = regenerate(folder, stand_in(folder, "\"$REAL\" \"$@\"; echo extra"));
  EXPECT_EQ(run.status, 0) << run.err;
  // Every standard output changes, and nothing else.
  EXPECT_EQ(run.out,
            "rewritten: decision/all_settle_early/stdout.txt\n"
            "rewritten: decision/immortal_5/stdout.txt\n"
            "rewritten: decision/nobody_settles/stdout.txt\n"
            "rewritten: decision/simulate_0/stdout.txt\n"
            "rewritten: decision/simulate_1/stdout.txt\n"
            "rewritten: decision/worked_example/stdout.txt\n"
            "rewritten: fit/converges_at_once/stdout.txt\n"
            "rewritten: fit/noisy_fit/stdout.txt\n"
            "regenerate.sh: 20 golden files, 8 rewritten\n");
  EXPECT_EQ(read_file(folder + "/golden/fit/noisy_fit/stdout.txt"),
            read_file(testing::golden_path("fit/noisy_fit/stdout.txt")) + "extra\n");
}

}  // namespace
}  // namespace settle
