// Every command a reader copies from the README and docs/ (the fenced sh blocks) works: each block
// runs in a scratch copy of the sources, from the folder its text implies, with HOME (and so every
// PREFIX the text names) inside the scratch folder and the binary under test as build/settle.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/rscript.h"

namespace settle {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::make_temp_folder;
using testing::read_file;
using testing::write_file;

const fs::path SOURCES = SETTLE_SOURCE_DIR;

struct Block {
  std::string page;  // relative to the sources
  int line = 0;      // of the opening fence
  std::string text;  // without the fence's indentation
};

void PrintTo(const Block& block, std::ostream* out) {
  *out << block.page << ":" << block.line;
}

// The sh blocks of a page, each line's indentation up to the fence's own removed.
std::vector<Block> sh_blocks(const std::string& page) {
  std::vector<Block> blocks;
  std::vector<std::string> lines = lines_of(read_file((SOURCES / page).string()));
  bool inside = false;
  std::size_t indent = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::size_t first = line.find_first_not_of(' ');
    bool fence = first != std::string::npos && line.compare(first, 3, "```") == 0;
    if (!inside && fence && line.substr(first) == "```sh") {
      inside = true;
      indent = first;
      blocks.push_back({page, static_cast<int>(i + 1), ""});
    } else if (inside && fence) {
      inside = false;
    } else if (inside) {
      blocks.back().text += (line.size() > indent ? line.substr(indent) : "") + "\n";
    }
  }
  return blocks;
}

std::vector<std::string> documentation_pages() {
  std::vector<std::string> pages = {"README.md"};
  for (const fs::directory_entry& entry : fs::directory_iterator(SOURCES / "docs")) {
    if (entry.path().extension() == ".md")
      pages.push_back("docs/" + entry.path().filename().string());
  }
  return pages;
}

// Where a block starts, as its page implies.
enum class Start {
  TOP,                 // the top folder of the sources
  EXAMPLES,            // examples/, where an earlier block of the page went
  INSTALLED_EXAMPLES,  // a copy of the installed examples, with the installed settle on the PATH
  HOME,                // the home folder, with an installation under $HOME/.local
};

// One row per block, known by its page and first line: where it starts, or why it is not run.
struct Row {
  const char* page;
  const char* first_line;
  Start start;
  const char* skipped;  // nullptr: run
  bool slow = false;    // a fit with profiles: minutes under the sanitizers, so run in release only
};

const char* const BUILDS_AGAIN =
    "builds the whole project again in the copy (about a minute); .ci/run's fresh-machine run "
    "runs the README's build targets";
const char* const CLUSTER = "needs root and a SLURM cluster: make slurm-test runs these steps";
// The fit to trust takes a quarter of a minute with its profiles; its blocks are one fit, so one
// of them runs, and the table test checks that the others give the same options.
const char* const SAME_TRUSTED_FIT =
    "the fit to trust of docs/fitting-trust.md's tutorial block, which runs; the options agree";

// The multinomial tutorial's fits, global and profiled: a third of a minute each.
const char* const ONE_COHORT_FITS =
    "the one-cohort example's profiled global fits take a third of a minute each; "
    "MultinomialFit runs the same files (the fit at the start, and a profiled local fit)";

const Row ROWS[] = {
    {"README.md", "make build", Start::TOP, BUILDS_AGAIN},
    {"README.md", "make run", Start::TOP,
     "builds the project again and runs every test, this one among them; .ci/run's fresh-machine "
     "run runs these two"},
    {"README.md", "mkdir -p myrun && cp examples/default.ini myrun/my.ini && cd myrun", Start::TOP,
     nullptr},
    {"README.md", "cd examples", Start::TOP, nullptr},
    {"README.md",
     "../build/settle --seed 1 --objective exact --optimizer global --likelihood multinomial",
     Start::EXAMPLES, ONE_COHORT_FITS},
    {"README.md", "../build/settle --seed 1 --objective exact --optimizer global", Start::EXAMPLES,
     SAME_TRUSTED_FIT},
    {"docs/cluster.md", "sudo apt-get install slurmctld", Start::TOP, CLUSTER},
    {"docs/cluster.md", "snakemake sweep fits", Start::TOP, CLUSTER},
    {"docs/cluster.md", "workflows/slurm/submit.sh sweep", Start::TOP, CLUSTER},
    {"docs/cluster.md", "mkdir -p results/slurm", Start::TOP, CLUSTER},
    {"docs/development.md", "cmake -DSOURCE_DIR=. -P cmake/check_layers.cmake", Start::TOP,
     nullptr},
    {"docs/development.md", "cmake -S . -B build -DBUILD_TESTING=OFF", Start::TOP, BUILDS_AGAIN},
    {"docs/expected.md", "settle --seed 1 --expected expected.txt default.ini",
     Start::INSTALLED_EXAMPLES, nullptr},
    {"docs/fitting-trust.md", "settle --seed 1 --objective exact --optimizer global",
     Start::INSTALLED_EXAMPLES, SAME_TRUSTED_FIT},
    {"docs/fitting-trust.md", "cd examples   # the one-cohort example", Start::TOP,
     ONE_COHORT_FITS},
    {"docs/fitting-trust.md", "cd examples", Start::TOP, nullptr, true},
    {"docs/fitting.md", "make build", Start::TOP,
     "builds the whole project again in the copy; the README's tour runs the same fit"},
    {"docs/install.md", "make install PREFIX=$HOME/.local", Start::TOP,
     "builds the whole project again in the copy; the test installs the build under test the same "
     "way (cmake --install) for the next block"},
    {"docs/install.md", "cp -r $HOME/.local/share/doc/settle/examples ex && cd ex", Start::HOME,
     nullptr},
    {"docs/many-runs.md", "make sweep", Start::TOP,
     "builds the project again, and the example fits take minutes; "
     "Workflows.SweepAndReplicateFitsOnATinyConfig runs the workflow"},
    {"docs/pictures.md", "mkdir -p runs/default runs/meanx5", Start::TOP, nullptr},
    {"docs/r.md", "make r-package", Start::TOP,
     "builds and installs the R package (minutes, R and cpp11); make r-check builds, installs and "
     "checks the same tarball"},
};

std::string first_line_of(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line;
}

const Row* row_of(const Block& block) {
  for (const Row& row : ROWS) {
    if (block.page == row.page && first_line_of(block.text).rfind(row.first_line, 0) == 0) {
      return &row;
    }
  }
  return nullptr;
}

bool sanitized() {
#ifdef __SANITIZE_ADDRESS__
  return true;
#else
  return false;
#endif
}

// Why a row cannot run here, or "".
std::string skip_reason(const Row& row, const Block& block) {
  if (row.skipped != nullptr) return row.skipped;
  if (row.slow && sanitized()) return "a fit with profiles: minutes under the sanitizers";
  if (block.text.find("Rscript") != std::string::npos ||
      block.text.find("plot_") != std::string::npos) {
    return testing::r_missing("");
  }
  return "";
}

int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch copy of the tracked sources, the binary under test as build/settle, and a home folder
// with the build installed under $HOME/.local.
std::string scratch_copy() {
  std::string scratch = make_temp_folder();
  std::string top = scratch + "/settle";
  std::string source = SOURCES.string();
  std::string copy = "mkdir -p '" + top + "/build' '" + scratch + "/home' && " + "if git -C '" +
                     source + "' rev-parse --is-inside-work-tree > /dev/null 2>&1; then " +
                     "git -C '" + source + "' ls-files -z | tar -C '" + source +
                     "' --null -T - -cf - " + "2> /dev/null; else tar -C '" + source +
                     "' --exclude='./build*' --exclude=./.git -cf - .; " + "fi | tar -C '" + top +
                     "' -xf - && cp '" SETTLE_BINARY "' '" + top + "/build/settle' && '" +
                     SETTLE_CMAKE "' --install '" SETTLE_BUILD_DIR "' --prefix '" + scratch +
                     "/home/.local' > /dev/null";
  EXPECT_EQ(run_shell(copy), 0) << copy;
  return scratch;
}

std::string start_folder(const std::string& scratch, Start start) {
  switch (start) {
    case Start::TOP:
      return scratch + "/settle";
    case Start::EXAMPLES:
      return scratch + "/settle/examples";
    case Start::INSTALLED_EXAMPLES:
      return scratch + "/examples";
    case Start::HOME:
      return scratch + "/home";
  }
  return scratch;
}

std::vector<Block> all_blocks() {
  std::vector<Block> blocks;
  for (const std::string& page : documentation_pages()) {
    for (Block& block : sh_blocks(page)) blocks.push_back(block);
  }
  return blocks;
}

// The words of the settle command of a block that fits with the exact objective, from its first
// option to the end of the command (continued lines joined, the input redirection left out),
// each option with its value, sorted.
std::vector<std::string> trusted_fit_options(const std::string& text) {
  std::string joined;
  for (const std::string& line : lines_of(text)) {
    bool continued = !line.empty() && line.back() == '\\';
    joined += (continued ? line.substr(0, line.size() - 1) : line) + (continued ? " " : "\n");
  }
  for (const std::string& line : lines_of(joined)) {
    if (line.find("--objective exact") == std::string::npos) continue;
    std::string command = line.substr(line.find("--"));
    command = command.substr(0, command.find('<'));
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = command.find_first_not_of(' ', at)) != std::string::npos) {
      std::size_t end = command.find(' ', at);
      std::string word = command.substr(at, end - at);
      // Every option of the fit takes one value; a word after the value is a file named.
      bool takes_value = !words.empty() && words.back().rfind("--", 0) == 0 &&
                         words.back().find(' ') == std::string::npos;
      if (word.rfind("--", 0) != 0 && takes_value) {
        words.back() += " " + word;
      } else {
        words.push_back(word);
      }
      at = end;
    }
    std::sort(words.begin(), words.end());
    return words;
  }
  return {};
}

// Every block has its row and every row its block; the blocks the table does not run are listed
// with their reasons, and the counts printed.
TEST(ShellBlocks, TableHoldsEveryBlock) {
  std::vector<Block> blocks = all_blocks();
  for (const Row& row : ROWS) {
    bool found = false;
    for (const Block& block : blocks) found = found || row_of(block) == &row;
    EXPECT_TRUE(found) << "no sh block of " << row.page << " starts with '" << row.first_line
                       << "': the row is stale";
  }
  std::vector<std::string> trusted;
  for (const Block& block : blocks) {
    const Row* row = row_of(block);
    if (row != nullptr && row->slow) trusted = trusted_fit_options(block.text);
  }
  ASSERT_FALSE(trusted.empty()) << "no block runs the fit to trust";
  int run = 0;
  int skipped = 0;
  for (const Block& block : blocks) {
    const Row* row = row_of(block);
    if (row != nullptr && row->skipped == SAME_TRUSTED_FIT) {
      EXPECT_EQ(trusted_fit_options(block.text), trusted)
          << block.page << ":" << block.line << " is not the fit that runs";
    }
    std::string where = block.page + ":" + std::to_string(block.line);
    if (row == nullptr) {
      ADD_FAILURE() << where << ": an sh block not in the table; add a row that says where it "
                    << "starts or why it cannot run:\n"
                    << block.text;
    } else if (std::string reason = skip_reason(*row, block); !reason.empty()) {
      std::cout << "skipped " << where << " (" << first_line_of(block.text) << "): " << reason
                << "\n";
      ++skipped;
    } else {
      ++run;
    }
  }
  std::cout << "shell blocks: " << run << " run (ShellBlocks/Runs), " << skipped << " skipped\n";
}

// The blocks the table runs, one test each.
std::vector<Block> runnable_blocks() {
  std::vector<Block> runnable;
  for (const Block& block : all_blocks()) {
    const Row* row = row_of(block);
    if (row != nullptr && row->skipped == nullptr) runnable.push_back(block);
  }
  return runnable;
}

class ShellBlock : public ::testing::TestWithParam<Block> {};

TEST_P(ShellBlock, RunsInAScratchCopy) {
  const Block& block = GetParam();
  const Row* row = row_of(block);
  ASSERT_NE(row, nullptr);
  if (std::string reason = skip_reason(*row, block); !reason.empty()) GTEST_SKIP() << reason;
  std::string scratch = scratch_copy();
  std::string home = scratch + "/home";
  if (row->start == Start::INSTALLED_EXAMPLES) {
    ASSERT_EQ(run_shell("cp -r '" + home + "/.local/share/doc/settle/examples' '" + scratch +
                        "/examples'"),
              0);
  }
  write_file(scratch + "/block.sh", block.text);
  std::string command = "cd '" + start_folder(scratch, row->start) + "' && HOME='" + home +
                        "' PATH='" + home + "/.local/bin':\"$PATH\" bash -e '" + scratch +
                        "/block.sh' < /dev/null > '" + scratch + "/block.out' 2> '" + scratch +
                        "/block.err'";
  EXPECT_EQ(run_shell(command), 0) << block.page << ":" << block.line << ":\n"
                                   << block.text << "standard error:\n"
                                   << read_file(scratch + "/block.err");
}

INSTANTIATE_TEST_SUITE_P(Runs, ShellBlock, ::testing::ValuesIn(runnable_blocks()),
                         [](const ::testing::TestParamInfo<Block>& info) {
                           return testing::identifier_of(
                               (info.param.page + "_" + std::to_string(info.param.line)).c_str());
                         });

}  // namespace
}  // namespace settle
