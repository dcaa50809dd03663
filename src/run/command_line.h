#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace settle {

/// What the command line asks of a run.
struct CommandLine {
  std::string parameter_path = "default.ini";
  std::string stats_path = "settle.txt";
  bool has_seed = false;
  std::int64_t seed = 0;
  bool show_help = false;
  bool show_version = false;
  int restarts = 0;               // fitting mode: further rounds of the simplex
  std::string fit_report_path;    // fitting mode: empty for no report
  std::string write_fitted_path;  // fitting mode: empty for no parameter file
  std::string expected_path;      // empty for no exact expected settlement file
};

/// Exit status of a usage error: an unknown option or a bad option value.
constexpr int USAGE_ERROR = 2;

/// Fills `command_line` from argv; returns 0, or USAGE_ERROR after one line on `err`.
int parse_command_line(int argc, const char* const* argv, CommandLine& command_line,
                       std::FILE* err);

/// Writes the usage text.
void print_usage(std::FILE* out);

/// Writes the version and the commit the program was built from.
void print_version(std::FILE* out);

}  // namespace settle
