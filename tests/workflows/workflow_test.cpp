/*
 * Hands the source folder and the program to check_workflows.py and passes when it exits with 0,
 * or skips when the shell finds no snakemake or no Rscript.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace settle {
namespace {

TEST(Workflows, SweepAndReplicateFitsOnATinyConfig) {
  if (std::system("command -v snakemake > /dev/null 2>&1 && command -v Rscript > /dev/null 2>&1")) {
    GTEST_SKIP() << "snakemake or Rscript is not installed (Debian: snakemake, r-base-core, "
                    "r-cran-ggplot2)";
  }
  std::string command =
      "python3 '" SETTLE_SOURCE_DIR "/tests/workflows/check_workflows.py' '" SETTLE_SOURCE_DIR
      "' '" SETTLE_BINARY "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace settle
