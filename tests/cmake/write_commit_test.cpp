#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::read_file;

// Runs a shell command in `folder`; its status.
int shell(const std::string& folder, const std::string& command) {
  int raw = std::system(("cd '" + folder + "' && " + command + " > /dev/null 2>&1").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The first line of a command's output, run in `folder`.
std::string first_line_of(const std::string& folder, const std::string& command) {
  std::system(("cd '" + folder + "' && " + command + " > .line 2> /dev/null").c_str());
  std::string text = read_file(folder + "/.line");
  std::remove((folder + "/.line").c_str());
  return text.substr(0, text.find('\n'));
}

std::string header_for(const std::string& commit) {
  return "// Written by cmake/write_commit.cmake at build time.\n#pragma once\n"
         "#define SETTLE_COMMIT \"" +
         commit + "\"\n";
}

struct CommitHeader : ::testing::Test {
  std::string folder = testing::make_temp_folder();
  std::string repo = folder + "/repo";
  std::string header = folder + "/generated/run/build_commit.h";

  void SetUp() override {
    const std::string git = "git -c user.name=t -c user.email=t@example.org";
    ASSERT_EQ(shell(folder, "mkdir repo && cd repo && git init -q && echo a > tracked.txt && " +
                                git + " add tracked.txt && " + git + " commit -qm first"),
              0)
        << "needs git";
  }
  int write_header(const std::string& source) {
    // Git must not find a checkout above the test folder, which may lie inside this one.
    return shell(folder, "GIT_CEILING_DIRECTORIES='" + folder +
                             "' '" SETTLE_CMAKE "' -DSOURCE_DIR='" + source + "' -DOUTPUT='" +
                             header + "' -P '" SETTLE_SOURCE_DIR "/cmake/write_commit.cmake'");
  }
  std::string head() { return first_line_of(repo, "git rev-parse --short=12 HEAD"); }
};

TEST_F(CommitHeader, NamesTheCommitAndMarksLocalChanges) {
  ASSERT_EQ(head().size(), 12u);
  ASSERT_EQ(write_header(repo), 0);
  EXPECT_EQ(read_file(header), header_for(head()));
  // Files git does not track, such as a build folder, are not local changes.
  testing::write_file(repo + "/untracked.txt", "b\n");
  ASSERT_EQ(write_header(repo), 0);
  EXPECT_EQ(read_file(header), header_for(head()));
  testing::write_file(repo + "/tracked.txt", "changed\n");
  ASSERT_EQ(write_header(repo), 0);
  EXPECT_EQ(read_file(header), header_for(head() + "-dirty"));
  ASSERT_EQ(shell(repo, "git -c user.name=t -c user.email=t@example.org commit -qam second"), 0);
  ASSERT_EQ(write_header(repo), 0);
  EXPECT_EQ(read_file(header), header_for(head()));
}

TEST_F(CommitHeader, UnknownOutsideACheckout) {
  ASSERT_EQ(write_header(folder + "/generated"), 0);
  EXPECT_EQ(read_file(header), header_for("unknown"));
}

TEST_F(CommitHeader, LeftUntouchedWhileTheCommitStaysTheSame) {
  ASSERT_EQ(write_header(repo), 0);
  // Back-date the header: a rewrite would give it the present time and rebuild its includers.
  utimbuf old_times{1000000000, 1000000000};
  ASSERT_EQ(utime(header.c_str(), &old_times), 0);
  ASSERT_EQ(write_header(repo), 0);
  struct stat info {};
  ASSERT_EQ(stat(header.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1000000000);
  testing::write_file(repo + "/tracked.txt", "changed\n");
  ASSERT_EQ(write_header(repo), 0);
  ASSERT_EQ(stat(header.c_str(), &info), 0);
  EXPECT_NE(info.st_mtime, 1000000000);
}

TEST(Version, NamesTheCommitOfTheSourceItWasBuiltFrom) {
  // The build takes the commit just before the tests run, so the checkout is in the same state.
  std::string folder = testing::make_temp_folder();
  std::string source = SETTLE_SOURCE_DIR;
  std::string commit = first_line_of(source, "git rev-parse --short=12 HEAD");
  if (commit.empty()) {
    commit = "unknown";
  } else if (!first_line_of(source, "git status --porcelain --untracked-files=no").empty()) {
    commit += "-dirty";
  }
  testing::BinaryRun run = testing::run_binary(folder, "--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "settle 1.0.0 (commit " + commit + ")\n");
}

}  // namespace
}  // namespace settle
