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

#define SETTLE_SKIP_WITHOUT_R()                                                               \
  if (!settle::testing::rscript_available()) {                                                \
    GTEST_SKIP() << "Rscript is not installed (Debian packages r-base-core, r-cran-ggplot2)"; \
  }
