#include "run/command_line.h"

#include <cstring>

#ifndef SETTLE_VERSION
#define SETTLE_VERSION "unknown"
#endif
#ifndef SETTLE_COMMIT
#define SETTLE_COMMIT "unknown"
#endif

namespace settle {

namespace {

constexpr std::int64_t MAX_SEED = 2147483647;

bool parse_seed(const char* text, std::int64_t& seed) {
  if (*text == '\0') return false;
  std::int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    if (value > MAX_SEED) return false;
  }
  seed = value;
  return true;
}

int bad_seed(const char* text, std::FILE* err) {
  std::fprintf(err, "Invalid seed '%s': it must be a whole number from 0 to 2147483647.\n", text);
  return USAGE_ERROR;
}

// Handles one option; `next` is the following argument (null at the end), and `used_next` says
// whether the option took it as its value.
int parse_option(const char* arg, const char* next, CommandLine& cl, bool& used_next,
                 std::FILE* err) {
  used_next = false;
  if (std::strcmp(arg, "--help") == 0) {
    cl.show_help = true;
    return 0;
  }
  if (std::strcmp(arg, "--version") == 0) {
    cl.show_version = true;
    return 0;
  }
  if (std::strncmp(arg, "--seed=", 7) == 0) {
    cl.has_seed = parse_seed(arg + 7, cl.seed);
    return cl.has_seed ? 0 : bad_seed(arg + 7, err);
  }
  if (std::strcmp(arg, "--seed") == 0) {
    if (next == nullptr) {
      std::fprintf(err, "Option --seed needs a value: a whole number from 0 to 2147483647.\n");
      return USAGE_ERROR;
    }
    used_next = true;
    cl.has_seed = parse_seed(next, cl.seed);
    return cl.has_seed ? 0 : bad_seed(next, err);
  }
  std::fprintf(err, "Unknown option '%s'; 'settle --help' lists the options.\n", arg);
  return USAGE_ERROR;
}

}  // namespace

int parse_command_line(int argc, const char* const* argv, CommandLine& cl, std::FILE* err) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--", 2) == 0) {
      bool used_next = false;
      const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
      int status = parse_option(arg, next, cl, used_next, err);
      if (status != 0) return status;
      if (used_next) ++i;
      continue;
    }
    if (positional == 0) cl.parameter_path = arg;
    if (positional == 1) cl.stats_path = arg;
    ++positional;
  }
  return 0;
}

void print_usage(std::FILE* out) {
  std::fputs(
      "Usage: settle [OPTIONS] [PARAMETER_FILE [STATISTICS_FILE]]\n"
      "\n"
      "Solves the larval settlement model by backward induction, writes larv_hab.txt and\n"
      "d_matrix.txt, waits for a key, then simulates replicate cohorts into the statistics\n"
      "file; with fitmodel not 0 in the parameter file, fits ten parameters to observed.txt.\n"
      "\n"
      "  PARAMETER_FILE   parameter file to read (default: default.ini)\n"
      "  STATISTICS_FILE  settlement statistics to write (default: settle.txt)\n"
      "\n"
      "Options:\n"
      "  --seed N         seed the random numbers as a run started when the clock read N\n"
      "                   (N from 0 to 2147483647), so the run can be reproduced\n"
      "  --help           show this text and exit\n"
      "  --version        show the version and the commit it was built from, and exit\n",
      out);
}

void print_version(std::FILE* out) {
  std::fprintf(out, "settle %s (commit %s)\n", SETTLE_VERSION, SETTLE_COMMIT);
}

}  // namespace settle
