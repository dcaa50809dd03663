// setup/packages.sh on a small list of its own: what it says and how it ends when packages are
// missing, as another user (or as root with SETTLE_NO_INSTALL, so the test never runs apt-get).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace settle {
namespace {

using testing::lines_of;
using testing::make_temp_folder;
using testing::read_file;
using testing::write_file;

// dpkg is installed wherever the script checks anything; the other names are no package.
const char* LIST =
    "# a comment line\n"
    "[build]\n"
    "dpkg   # a comment after a name\n"
    "libsettle-no-such-build\n"
    "\n"
    "[test]\n"
    "dpkg\n"
    "r-cran-settle-no-such-test\n"
    "settle-no-such-test-tool\n";
const char* ALL_THERE = "[build]\ndpkg\n[test]\ndpkg\n";

struct Case {
  const char* name;
  const char* list;
  const char* parts;
  int status;
  const char* err;
};

TEST(PackageList, MissingPackagesAreNamedWithTheirAptGetLine) {
  if (std::system("command -v dpkg-query > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dpkg-query is not installed (not a Debian system): the script checks nothing";
  }
  const Case cases[] = {
      {"a build package missing stops with the line for all missing", LIST, "build test", 2,
       "setup: the build needs Debian packages that are not installed; as root, run:\n"
       "  apt-get install libsettle-no-such-build r-cran-settle-no-such-test "
       "settle-no-such-test-tool\n"},
      {"the build part alone", LIST, "build", 2,
       "setup: the build needs Debian packages that are not installed; as root, run:\n"
       "  apt-get install libsettle-no-such-build\n"},
      {"test packages missing: their tests skip", LIST, "test", 0,
       "setup: the tests that need r-cran-settle-no-such-test settle-no-such-test-tool will be "
       "skipped; to run them, as root: apt-get install r-cran-settle-no-such-test "
       "settle-no-such-test-tool\n"},
      {"nothing missing: nothing said", ALL_THERE, "build test", 0, ""},
      {"a part that is not in the list", ALL_THERE, "docs", 2,
       "setup/packages.sh: no part named docs\n"},
      {"no part", ALL_THERE, "", 2, "usage: setup/packages.sh build|test...\n"},
  };
  for (const Case& c : cases) {
    std::string folder = make_temp_folder();
    write_file(folder + "/packages.sh", read_file(SETTLE_SOURCE_DIR "/setup/packages.sh"));
    write_file(folder + "/packages.txt", c.list);
    std::string command = "SETTLE_NO_INSTALL=1 bash '" + folder + "/packages.sh' " + c.parts +
                          " > '" + folder + "/out' 2> '" + folder + "/err'";
    int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.name;
    EXPECT_EQ(read_file(folder + "/err"), c.err) << c.name;
    EXPECT_EQ(read_file(folder + "/out"), "") << c.name;
  }
}

// The list the Makefile and CI read: a build part with the compiler and the fit's NLopt, and a
// test part with R and the workflows' tools.
TEST(PackageList, PartsHoldTheBuildAndTheTestPackages) {
  std::string folder = make_temp_folder();
  for (const char* part : {"build", "test"}) {
    std::string command = "bash '" SETTLE_SOURCE_DIR "/setup/packages.sh' --list " +
                          std::string(part) + " > '" + folder + "/" + part + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << part;
  }
  std::vector<std::string> build = lines_of(read_file(folder + "/build"));
  std::vector<std::string> test = lines_of(read_file(folder + "/test"));
  auto holds = [](const std::vector<std::string>& part, const char* name) {
    return std::find(part.begin(), part.end(), name) != part.end();
  };
  for (const char* name :
       {"g++", "make", "cmake", "pkg-config", "libgtest-dev", "libnlopt-cxx-dev"})
    EXPECT_TRUE(holds(build, name)) << name;
  for (const char* name : {"r-base-core", "r-cran-ggplot2", "snakemake", "lintian"}) {
    EXPECT_TRUE(holds(test, name)) << name;
    EXPECT_FALSE(holds(build, name)) << name << " in the build part";
  }
}

}  // namespace
}  // namespace settle
