/*
 * Helpers that run R through the shell and read back what it left. run_plot_check builds on
 * run_rscript, whose shell command sends both streams to files in the working folder; r_missing
 * probes for packages beforehand so that tests can skip.
 */
#include "tools/rscript.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/test_support.h"

namespace settle::testing {

bool rscript_available() {
  return std::system("command -v Rscript > /dev/null 2>&1") == 0;
}

std::string r_missing(const std::string& packages) {
  if (!rscript_available()) {
    return "Rscript is not installed (Debian packages r-base-core, r-cran-ggplot2)";
  }
  std::string missing;
  std::string debian;
  std::size_t at = 0;
  while (at < packages.size()) {
    std::size_t end = packages.find(' ', at);
    if (end == std::string::npos) end = packages.size();
    std::string name = packages.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    // quit turns TRUE into status 1, so the probe exits with 0 only when the package loads.
    std::string probe = "Rscript -e 'quit(status = !requireNamespace(\"" + name +
                        "\", quietly = TRUE))' > /dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) continue;
    missing += (missing.empty() ? "" : " ") + name;
    debian += (debian.empty() ? "" : ", ") + std::string("r-cran-") + name;
  }
  if (missing.empty()) return "";
  bool several = missing.find(' ') != std::string::npos;
  return std::string(several ? "the R packages " : "the R package ") + missing +
         (several ? " are" : " is") + " not installed (Debian " + debian + ")";
}

// The redirections come after cd, so r.out and r.err land in the folder.
RscriptRun run_rscript(const std::string& script, const std::string& arguments,
                       const std::string& folder) {
  std::string command =
      "cd '" + folder + "' && Rscript '" + script + "' " + arguments + " > r.out 2> r.err";
  int raw = std::system(command.c_str());
  // A status of -1 means that the shell did not exit normally, for instance on a signal.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(folder + "/r.out"),
          read_file(folder + "/r.err")};
}

RscriptRun run_plot_check(const std::string& check, const std::string& folder) {
  return run_rscript(SETTLE_SOURCE_DIR "/tests/tools/settle_plots_checks.R",
                     "'" SETTLE_SOURCE_DIR "/tools' " + check + " '" + folder + "'", folder);
}

std::string with_folder(const std::string& text, const std::string& folder) {
  std::string result;
  for (char c : text) result += c == '%' ? folder : std::string(1, c);
  return result;
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  // The 24 bytes are the signature (8), chunk length (4), IHDR (4), width (4) and height (4).
  if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR")) {
    return {0, 0};
  }
  // Big-endian: 00 00 05 78 gives 5 * 256 + 120 = 1400. The cast keeps bytes above 127 from
  // turning negative.
  auto word = [&bytes](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

}  // namespace settle::testing
