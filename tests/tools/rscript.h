#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace settle::testing {

/// What a run of an R script left behind.
struct RscriptRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// True when Rscript is on the path.
bool rscript_available();

/// Why an R check cannot run: "" when Rscript and each of the R packages `packages` (names
/// separated by spaces) are there, else the missing ones and the Debian packages that hold them.
std::string r_missing(const std::string& packages);

/// Runs an R script in `folder` with arguments already quoted for the shell; its streams land in
/// r.out and r.err there.
RscriptRun run_rscript(const std::string& script, const std::string& arguments,
                       const std::string& folder);

/// Runs a named check of tests/tools/settle_plots_checks.R on the fixture files in `folder`.
RscriptRun run_plot_check(const std::string& check, const std::string& folder);

/// `text` with each % replaced by `folder`.
std::string with_folder(const std::string& text, const std::string& folder);

/// Width and height from a PNG's header chunk; 0 and 0 when the bytes are not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes);

}  // namespace settle::testing

// Skips the test, saying which Debian package is missing, without R and the R packages named
// (ggplot2 always).
#define SETTLE_SKIP_WITHOUT_R_PACKAGES(packages)                                                 \
  if (std::string missing = settle::testing::r_missing("ggplot2 " packages); !missing.empty()) { \
    GTEST_SKIP() << missing;                                                                     \
  }
#define SETTLE_SKIP_WITHOUT_R() SETTLE_SKIP_WITHOUT_R_PACKAGES("")
