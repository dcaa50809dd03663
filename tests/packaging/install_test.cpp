// The installed program, its manual page, plot scripts and examples, and the Debian package,
// checked from the outside as a user would meet them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::make_temp_folder;
using testing::read_file;

// Runs `command` with the shell in `folder`, standard input from /dev/null.
testing::BinaryRun run_in(const std::string& folder, const std::string& command) {
  std::string line =
      "cd '" + folder + "' && { " + command + " ; } < /dev/null > .stdout 2> .stderr";
  int raw = std::system(line.c_str());
  testing::BinaryRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(folder + "/.stdout");
  run.err = read_file(folder + "/.stderr");
  return run;
}

bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// The version word of `settle --version`: "settle 1.0.0 (commit ...)" gives "1.0.0".
std::string version_of(const std::string& version_line) {
  std::smatch match;
  if (!std::regex_search(version_line, match, std::regex("^settle (\\S+) \\(commit [^)]+\\)\n$"))) {
    return "<no version in '" + version_line + "'>";
  }
  return match[1];
}

std::string build_version_line() {
  return run_in(make_temp_folder(), "'" SETTLE_BINARY "' --version").out;
}

// The outputs of a decision run, seed 1, on a copy of `parameter_file` in a fresh folder (the
// console names the file), for comparing two programs byte for byte.
struct ExampleRun {
  testing::BinaryRun run;
  std::string larv_hab, d_matrix, statistics;
};

ExampleRun run_example(const std::string& binary, const std::string& parameter_file) {
  std::string folder = make_temp_folder();
  ExampleRun example;
  testing::write_file(folder + "/default.ini", read_file(parameter_file));
  example.run = run_in(folder, "'" + binary + "' --seed 1 default.ini s.txt");
  example.larv_hab = read_file(folder + "/larv_hab.txt");
  example.d_matrix = read_file(folder + "/d_matrix.txt");
  example.statistics = read_file(folder + "/s.txt");
  return example;
}

// The installed program on the installed example writes exactly what the program in the build
// tree writes on the example in the sources.
void expect_same_example_run(const std::string& binary, const std::string& parameter_file) {
  ExampleRun want = run_example(SETTLE_BINARY, SETTLE_SOURCE_DIR "/examples/default.ini");
  ExampleRun got = run_example(binary, parameter_file);
  ASSERT_EQ(want.run.status, 0);
  EXPECT_EQ(got.run.status, 0) << got.run.err;
  EXPECT_EQ(got.run.err, "");
  EXPECT_EQ(got.run.out, want.run.out);
  EXPECT_EQ(got.larv_hab, want.larv_hab);
  EXPECT_EQ(got.d_matrix, want.d_matrix);
  EXPECT_EQ(got.statistics, want.statistics);
  EXPECT_NE(want.statistics.find("\n59 20 "), std::string::npos) << "20 replicates to step 59";
}

// Every option that `settle --help` lists, without its value.
std::set<std::string> options_in_usage() {
  std::string usage = run_in(make_temp_folder(), "'" SETTLE_BINARY "' --help").out;
  std::set<std::string> options;
  std::regex option("(^|\\s)(--[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2]);
  }
  return options;
}

TEST(ManualPage, FormatsWithoutWarningsAndDocumentsEveryOptionAndTheVersion) {
  const std::string page = SETTLE_SOURCE_DIR "/docs/settle.1";
  if (!have_program("groff")) GTEST_SKIP() << "groff is not installed (Debian package groff)";
  testing::BinaryRun check = run_in(make_temp_folder(), "groff -man -ww -z '" + page + "'");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.err, "");

  std::string roff = read_file(page);
  std::string reference = read_file(SETTLE_SOURCE_DIR "/docs/command-line.md");
  std::set<std::string> options = options_in_usage();
  EXPECT_GE(options.size(), 6u) << "the usage text lost its options";
  for (const std::string& option : options) {
    // roff writes each hyphen of an option as \-
    std::string in_roff = std::regex_replace(option, std::regex("-"), "\\-");
    bool has_entry = roff.find(".BI " + in_roff + " ") != std::string::npos ||
                     roff.find(".B " + in_roff + "\n") != std::string::npos;
    EXPECT_TRUE(has_entry) << option << " has no entry in the manual page";
    EXPECT_NE(reference.find("| `" + option), std::string::npos) << option;
  }
  EXPECT_NE(roff.find("\"settle " + version_of(build_version_line()) + "\""), std::string::npos)
      << "the title line names another version";
}

// The text of the manual page's entry of `option` (up to the next paragraph), its lines joined.
std::string manual_entry(const std::string& roff, const std::string& option) {
  std::string in_roff = std::regex_replace(option, std::regex("-"), "\\-");
  std::size_t begin = roff.find(".BI " + in_roff + " ");
  if (begin == std::string::npos) return "<no entry>";
  std::size_t end = std::min(roff.find("\n.TP", begin), roff.find("\n.PP", begin));
  return std::regex_replace(roff.substr(begin, end - begin), std::regex("\n"), " ");
}

// The row of `option` in the table of command-line.md.
std::string reference_row(const std::string& reference, const std::string& option) {
  std::size_t begin = reference.find("\n| `" + option + " ");
  if (begin == std::string::npos) return "<no row>";
  return reference.substr(begin + 1, reference.find('\n', begin + 1) - begin - 1);
}

// The limits that the program holds an option's value to, as its usage error states them, are the
// ones that both pages state: a page that leaves them out or quotes others misleads.
TEST(ManualPage, StatesTheLimitsThatTheProgramHoldsEveryOptionTo) {
  std::string roff = read_file(SETTLE_SOURCE_DIR "/docs/settle.1");
  std::string reference = read_file(SETTLE_SOURCE_DIR "/docs/command-line.md");
  std::regex rule(
      "it must be (?:a whole number from (\\d+ to \\d+)|a finite number of (0 or more))\\.");
  int limited = 0;
  for (const std::string& option : options_in_usage()) {
    testing::BinaryRun run = run_in(make_temp_folder(), "'" SETTLE_BINARY "' " + option + "=x");
    std::smatch match;
    if (!std::regex_search(run.err, match, rule)) continue;
    std::string limits = match[1].matched ? match[1].str() : match[2].str();
    ++limited;
    EXPECT_NE(manual_entry(roff, option).find(limits), std::string::npos)
        << option << " (" << limits << ") in the manual page: " << manual_entry(roff, option);
    EXPECT_NE(reference_row(reference, option).find(limits), std::string::npos)
        << option << " (" << limits << ") in command-line.md: " << reference_row(reference, option);
  }
  EXPECT_GE(limited, 9) << "the usage errors no longer state the limits";
}

// Installs the build tree under a fresh prefix and gives the prefix.
std::string install_build_tree(const std::string& name = "prefix") {
  std::string prefix = make_temp_folder() + "/" + name;
  testing::BinaryRun install = run_in(
      make_temp_folder(), "cmake --install '" SETTLE_BUILD_DIR "' --prefix '" + prefix + "'");
  EXPECT_EQ(install.status, 0) << install.err;
  return prefix;
}

TEST(Install, PutsEveryFileInPlaceAndTheInstalledProgramRunsTheExample) {
  std::string prefix = install_build_tree();
  for (const char* file :
       {"bin/settle", "share/man/man1/settle.1", "share/settle/plot_settle.R",
        "share/settle/plot_sweep.R", "share/settle/settle_plots.R", "share/doc/settle/README.md",
        "share/doc/settle/copyright", "share/doc/settle/docs/parameter-file.md",
        "share/doc/settle/docs/settlement.png", "share/doc/settle/examples/default.ini",
        "share/doc/settle/examples/fit.ini", "share/doc/settle/examples/observed.txt"}) {
    EXPECT_NE(read_file(prefix + "/" + file), "<missing>") << file;
  }
  EXPECT_EQ(read_file(prefix + "/share/man/man1/settle.1"),
            read_file(SETTLE_SOURCE_DIR "/docs/settle.1"));
  EXPECT_EQ(read_file(prefix + "/share/doc/settle/examples/default.ini"),
            read_file(SETTLE_SOURCE_DIR "/examples/default.ini"));

  std::string installed = prefix + "/bin/settle";
  EXPECT_EQ(run_in(make_temp_folder(), "'" + installed + "' --version").out, build_version_line());
  expect_same_example_run(installed, prefix + "/share/doc/settle/examples/default.ini");
}

TEST(Install, PlotScriptRunsFromThePrefixInAnyFolder) {
  if (!have_program("Rscript")) {
    GTEST_SKIP() << "Rscript is not installed (Debian packages r-base-core, r-cran-ggplot2)";
  }
  std::string prefix = install_build_tree();
  std::string run_folder = make_temp_folder();
  ASSERT_EQ(run_in(run_folder, "'" + prefix + "/bin/settle' --seed 1 '" + prefix +
                                   "/share/doc/settle/examples/default.ini'")
                .status,
            0);
  // Called by its path from another folder (through its #! line), the script must find the
  // shared code beside itself.
  testing::BinaryRun plot = run_in(
      make_temp_folder(), "'" + prefix + "/share/settle/plot_settle.R' '" + run_folder + "'");
  EXPECT_EQ(plot.status, 0) << plot.err;
  for (const char* picture : {"settlement.png", "policy.png", "settlement.pdf", "policy.pdf"}) {
    EXPECT_NE(read_file(run_folder + "/" + picture), "<missing>") << picture;
  }
}

// Rscript hands a script its own path with each space written as "~+~", and a link to a script
// stands in a folder without the shared code: under a prefix with a space, and through a link
// from a folder of the user's, each plot script still finds the code beside its own file.
TEST(Install, PlotScriptsRunUnderAPrefixWithASpaceAndThroughALink) {
  if (!have_program("Rscript")) {
    GTEST_SKIP() << "Rscript is not installed (Debian packages r-base-core, r-cran-ggplot2)";
  }
  std::string prefix = install_build_tree("my prefix");
  std::string scripts = prefix + "/share/settle";
  std::string links = make_temp_folder();
  std::string run_folder = make_temp_folder();
  ASSERT_EQ(run_in(run_folder, "cp '" + prefix + "/share/doc/settle/examples/'* . && '" + prefix +
                                   "/bin/settle' --seed 1 default.ini")
                .status,
            0);
  testing::write_file(run_folder + "/sweep.tsv",
                      "point\tlamda_ad\tseed\ttime\tn\tsettled\tvar_settled\tona\tvar_ona\tonb\t"
                      "var_onb\n"
                      "1\t0.1\t1\t0\t20\t46.1\t1.3\t46.1\t1.3\t0.0\t0.0\n"
                      "1\t0.1\t1\t1\t20\t90.7\t1.7\t90.6\t1.6\t0.1\t0.0\n"
                      "2\t0.2\t1\t0\t20\t50.2\t1.1\t50.0\t1.1\t0.2\t0.1\n"
                      "2\t0.2\t1\t1\t20\t95.3\t1.5\t95.0\t1.5\t0.3\t0.1\n");
  struct Case {
    std::string script, arguments, picture;
  };
  for (const Case& c :
       {Case{"plot_settle.R", ".", "settlement.png"}, Case{"plot_fit.R", ".", "fit.png"},
        Case{"plot_sweep.R", "sweep.tsv .", "settlement_by_point.png"}}) {
    ASSERT_EQ(run_in(links, "ln -s '" + scripts + "/" + c.script + "' .").status, 0);
    for (const std::string& call :
         {"'" + scripts + "/" + c.script + "'", "'" + links + "/" + c.script + "'"}) {
      std::remove((run_folder + "/" + c.picture).c_str());
      testing::BinaryRun plot = run_in(run_folder, call + " " + c.arguments);
      EXPECT_EQ(plot.status, 0) << call << "\n" << plot.err;
      EXPECT_NE(read_file(run_folder + "/" + c.picture), "<missing>") << call;
    }
  }
}

// The value of one field of a package's control file.
std::string control_field(const std::string& deb, const std::string& field) {
  testing::BinaryRun run = run_in(make_temp_folder(), "dpkg-deb -f '" + deb + "' " + field);
  return run.status == 0 ? run.out : "<no " + field + ">";
}

TEST(DebianPackage, InstallsIntoAScratchRootRunsThereAndPassesLintian) {
  for (const char* tool : {"cpack", "dpkg-deb", "lintian"}) {
    if (!have_program(tool)) {
      GTEST_SKIP() << tool << " is not installed (Debian packages cmake, dpkg, lintian)";
    }
  }
  std::string work = make_temp_folder();
  // Built under a umask that keeps everyone but the builder out, as on many shared machines: the
  // package must not carry it into the directories it installs.
  testing::BinaryRun pack =
      run_in(work, "umask 077 && cpack --config '" SETTLE_BUILD_DIR "/CPackConfig.cmake' -B '" +
                       work + "/package'");
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  std::string version = version_of(build_version_line());
  std::string deb = work + "/package/settle_" + version + "_" +
                    run_in(work, "dpkg --print-architecture | tr -d '\\n'").out + ".deb";
  ASSERT_NE(read_file(deb), "<missing>") << pack.out;

  EXPECT_EQ(control_field(deb, "Package"), "settle\n");
  EXPECT_EQ(control_field(deb, "Version"), version + "\n");
  EXPECT_NE(control_field(deb, "Depends").find("libstdc++6"), std::string::npos);
  EXPECT_NE(control_field(deb, "Suggests").find("r-base-core"), std::string::npos);
  testing::BinaryRun listing = run_in(work, "dpkg-deb -c '" + deb + "'");
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("drwxr-xr-x root/root"), std::string::npos) << listing.out;
  std::regex other_directory("^d(?!rwxr-xr-x ).*$", std::regex::multiline);
  EXPECT_FALSE(std::regex_search(listing.out, other_directory)) << "directories not 0755:\n"
                                                                << listing.out;

  std::string root = work + "/root";
  ASSERT_EQ(run_in(work, "dpkg -x '" + deb + "' '" + root + "'").status, 0);
  std::string installed = root + "/usr/bin/settle";
  EXPECT_EQ(run_in(work, "'" + installed + "' --version").out, build_version_line());
  expect_same_example_run(installed, root + "/usr/share/doc/settle/examples/default.ini");
  EXPECT_EQ(run_in(work, "zcat '" + root + "/usr/share/doc/settle/changelog.gz' | head -n 1").out,
            "settle (" + version + ") unstable; urgency=medium\n")
      << "the changelog's latest entry is not this version";
  EXPECT_EQ(run_in(work, "zcat '" + root + "/usr/share/man/man1/settle.1.gz'").out,
            read_file(SETTLE_SOURCE_DIR "/docs/settle.1"));

  // lintian leaves a file of its own in TMPDIR, so it gets the test's folder for that.
  testing::BinaryRun lint =
      run_in(work, "mkdir lintian-tmp && TMPDIR=\"$PWD/lintian-tmp\" lintian --fail-on error '" +
                       deb + "'");
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
  if (!lint.out.empty()) std::printf("lintian's remarks on the package:\n%s", lint.out.c_str());
}

}  // namespace
}  // namespace settle
