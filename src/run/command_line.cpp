#include "run/command_line.h"

#include <cstring>

#include "run/build_commit.h"  // generated at build time: SETTLE_COMMIT

#ifndef SETTLE_VERSION
#define SETTLE_VERSION "unknown"
#endif

namespace settle {

namespace {

constexpr std::int64_t MAX_SEED = 2147483647;
constexpr std::int64_t MAX_RESTARTS = 1000;

bool parse_whole_number(const char* text, std::int64_t limit, std::int64_t& number) {
  if (*text == '\0') return false;
  std::int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    if (value > limit) return false;
  }
  number = value;
  return true;
}

enum class OptionKind { FLAG, VALUE };

struct OptionSpec {
  const char* name;
  OptionKind kind;
  const char* value_rule;  // for the usage error of a missing or bad value
};

constexpr OptionSpec OPTIONS[] = {
    {"--help", OptionKind::FLAG, nullptr},
    {"--version", OptionKind::FLAG, nullptr},
    {"--seed", OptionKind::VALUE, "a whole number from 0 to 2147483647"},
    {"--restarts", OptionKind::VALUE, "a whole number from 0 to 1000"},
    {"--fit-report", OptionKind::VALUE, "a file name"},
    {"--write-fitted", OptionKind::VALUE, "a file name"},
    {"--expected", OptionKind::VALUE, "a file name"},
};

const OptionSpec* find_option(const char* arg, const char*& inline_value) {
  inline_value = nullptr;
  for (const OptionSpec& option : OPTIONS) {
    std::size_t length = std::strlen(option.name);
    if (std::strncmp(arg, option.name, length) != 0) continue;
    if (arg[length] == '\0') return &option;
    if (arg[length] == '=' && option.kind == OptionKind::VALUE) {
      inline_value = arg + length + 1;
      return &option;
    }
  }
  return nullptr;
}

// Stores a checked option value; false when the value breaks the option's rule.
bool store_value(const OptionSpec& option, const char* value, CommandLine& cl) {
  std::string name = option.name;
  if (name == "--seed") return cl.has_seed = parse_whole_number(value, MAX_SEED, cl.seed);
  if (name == "--restarts") {
    std::int64_t restarts = 0;
    if (!parse_whole_number(value, MAX_RESTARTS, restarts)) return false;
    cl.restarts = static_cast<int>(restarts);
    return true;
  }
  if (*value == '\0') return false;
  if (name == "--fit-report") cl.fit_report_path = value;
  if (name == "--write-fitted") cl.write_fitted_path = value;
  if (name == "--expected") cl.expected_path = value;
  return true;
}

// Writes the one line of a usage error and gives its exit status.
template <class... Args>
int usage_error(std::FILE* err, const char* format, Args... args) {
  std::fprintf(err, format, args...);
  return USAGE_ERROR;
}

// Handles one option; `next` is the following argument (null at the end), and `used_next` says
// whether the option took it as its value.
int parse_option(const char* arg, const char* next, CommandLine& cl, bool& used_next,
                 std::FILE* err) {
  used_next = false;
  const char* value = nullptr;
  const OptionSpec* option = find_option(arg, value);
  if (option == nullptr) {
    return usage_error(err, "Unknown option '%s'; 'settle --help' lists the options.\n", arg);
  }
  if (option->kind == OptionKind::FLAG) {
    (std::strcmp(option->name, "--help") == 0 ? cl.show_help : cl.show_version) = true;
    return 0;
  }
  if (value == nullptr) {
    if (next == nullptr) {
      return usage_error(err, "Option %s needs a value: %s.\n", option->name, option->value_rule);
    }
    // An argument that begins with -- is an option, never a value; --name=VALUE gives such a value.
    if (std::strncmp(next, "--", 2) == 0) {
      return usage_error(err, "Option %s needs a value: %s, not the option %s.\n", option->name,
                         option->value_rule, next);
    }
    value = next;
    used_next = true;
  }
  if (store_value(*option, value, cl)) return 0;
  if (std::strcmp(option->name, "--seed") == 0) {
    return usage_error(err, "Invalid seed '%s': it must be %s.\n", value, option->value_rule);
  }
  return usage_error(err, "Invalid value '%s' for %s: it must be %s.\n", value, option->name,
                     option->value_rule);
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
      "  --seed N            seed the random numbers as a run started when the clock read N\n"
      "                      (N from 0 to 2147483647), so the run can be reproduced\n"
      "  --expected FILE     decision run: also write the exact expected numbers settled per\n"
      "                      time step (time settled ona onb), computed without random numbers\n"
      "  --help              show this text and exit\n"
      "  --version           show the version and the commit it was built from, and exit\n"
      "\n"
      "Fitting mode only (ignored in a decision run):\n"
      "  --fit-report FILE   after the fit, write a tab-separated report of it: seed, fitmodel,\n"
      "                      real_N, convergence, evaluations, best value, the best point\n"
      "                      evaluated again 10 times (mean, standard error), fitted values\n"
      "  --write-fitted FILE write a complete parameter file with the fitted values and\n"
      "                      fitmodel 0, ready for a decision run\n"
      "  --restarts K        after the fit, start the simplex again around the best vertex,\n"
      "                      K times (0 to 1000, default 0); the answer is the best of all "
      "rounds\n",
      out);
}

void print_version(std::FILE* out) {
  std::fprintf(out, "settle %s (commit %s)\n", SETTLE_VERSION, SETTLE_COMMIT);
}

}  // namespace settle
