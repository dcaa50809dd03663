/*
 * Turns the arguments of a settle run into a CommandLine and prints the help and version texts.
 * Arguments are read from left to right: each one that begins with -- is looked up in a constant
 * table, its value is checked by the rule of its row and stored, and the rest are taken as file
 * paths by position. The first bad option ends the reading with one line on the error stream and a
 * non-zero status. Only when all arguments have passed are the fit choices checked against each
 * other, so the order of the options does not matter to that check.
 */
#include "run/command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/option_limits.h"
#include "fit/fit_choices.h"
#include "fit/optimizer.h"
#include "fit/search_space.h"
#include "numeric/differential_evolution.h"
#include "run/build_commit.h"  // generated at build time: SETTLE_COMMIT

#ifndef SETTLE_VERSION
// Stands in when the build defines no version. A definition from the build must be a string
// literal too, because print_version passes it to a %s.
#define SETTLE_VERSION "unknown"
#endif

namespace settle {

namespace {

// Accepts one or more decimal digits and nothing else: an empty text, a sign, a space or a decimal
// point is refused. Leading zeros are allowed, so "007" gives 7. `number` is written only on
// success, so a refused text leaves the caller's value as it was.
bool parse_whole_number(const char* text, std::int64_t limit, std::int64_t& number) {
  if (*text == '\0') return false;
  std::int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    // Testing after every digit bounds the next multiplication: value is at most limit when it is
    // multiplied by 10, so nothing overflows while limit stays below about 9.2e17. With a limit of
    // 20, "25" passes at 2 and is refused at 25, however many digits follow.
    if (value > limit) return false;
  }
  number = value;
  return true;
}

// The kind decides how parse_option treats a match: a FLAG takes no value, while VALUE and WHOLE
// take one either after '=' or from the next argument.
enum class OptionKind { FLAG, VALUE, WHOLE };  // WHOLE: a whole number from low to high

struct OptionSpec {
  const char* name;
  OptionKind kind;
  const char* value_rule;  // for the usage error of a missing or bad value; WHOLE: none
  // Read for WHOLE rows only; the other rows leave both limits at 0.
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// An option of a whole number, with the limits of its row in WHOLE_LIMITS.
constexpr OptionSpec whole(const char* name) {
  // substr(2) drops the leading "--", since the limits are keyed by the bare name, as in
  // whole_limits("seed"). OPTIONS is constexpr, so this lookup is done at compile time.
  const WholeLimits& limits = whole_limits(std::string_view(name).substr(2));
  return {name, OptionKind::WHOLE, nullptr, limits.low, limits.high};
}

// Every option the program knows. A row alone is not enough for a new one: a WHOLE option of the
// fit also needs a row in WHOLE_CHOICES, a VALUE option needs its own branch in store_value or
// store_fit_choice, and print_usage needs its text.
constexpr OptionSpec OPTIONS[] = {
    {"--help", OptionKind::FLAG, nullptr},
    {"--version", OptionKind::FLAG, nullptr},
    whole("--seed"),
    whole("--restarts"),
    {"--fit-report", OptionKind::VALUE, "a file name"},
    {"--write-fitted", OptionKind::VALUE, "a file name"},
    {"--expected", OptionKind::VALUE, "a file name"},
    {"--objective", OptionKind::VALUE, "exact or simulated"},
    {"--optimizer", OptionKind::VALUE, "simplex, local or global"},
    {"--algorithm", OptionKind::VALUE,
     "the name of a derivative-free NLopt algorithm, such as GN_ISRES, or DE"},
    {"--polish", OptionKind::VALUE, "the name of a local derivative-free NLopt algorithm, or none"},
    {"--bounds", OptionKind::VALUE, "a file name"},
    {"--fix", OptionKind::VALUE, "fitted keys separated by commas, such as lamda_bio,cost"},
    whole("--max-evaluations"),
    whole("--starts"),
    whole("--max-starts"),
    whole("--population"),
    {"--tolerance", OptionKind::VALUE, "a finite number of 0 or more"},
    {"--profile", OptionKind::VALUE, "a file name"},
    whole("--profile-points"),
    whole("--threads"),
    {"--likelihood", OptionKind::VALUE, "pseudo or multinomial"},
    {"--observations", OptionKind::VALUE, "a file name"},
};

// Returns the row that arg names, or null. For --name=VALUE, inline_value points at the text after
// '=' inside arg itself, so nothing is copied; otherwise it is null.
const OptionSpec* find_option(const char* arg, const char*& inline_value) {
  inline_value = nullptr;
  for (const OptionSpec& option : OPTIONS) {
    std::size_t length = std::strlen(option.name);
    // Only a prefix has matched so far; the character after it decides. "--profile-points" begins
    // with "--profile" but goes on with '-', so the loop moves on to the longer name, and the
    // order of the rows does not matter.
    if (std::strncmp(arg, option.name, length) != 0) continue;
    if (arg[length] == '\0') return &option;
    // A FLAG with a value, such as --help=1, matches no row and is reported as an unknown option.
    if (arg[length] == '=' && option.kind != OptionKind::FLAG) {
      inline_value = arg + length + 1;
      return &option;
    }
  }
  return nullptr;
}

// Passing high as the limit makes parse_whole_number refuse larger values as it reads, so only low
// is left to test. The cast keeps the value as long as high itself fits in an int.
bool parse_bounded(const char* value, std::int64_t low, std::int64_t high, int& number) {
  std::int64_t parsed = 0;
  if (!parse_whole_number(value, high, parsed) || parsed < low) return false;
  number = static_cast<int>(parsed);
  return true;
}

bool parse_tolerance(const char* value, double& tolerance) {
  char* end = nullptr;
  tolerance = std::strtod(value, &end);
  // The whole text must be a number: end equal to value means that nothing was read, and a
  // character left over, as in "1e-3x", is refused. A NaN fails the comparison with 0, and an
  // infinity or an overflow such as 1e999 fails the one with HUGE_VAL.
  return end != value && *end == '\0' && tolerance >= 0 && tolerance < HUGE_VAL;
}

// Stores what the observations are and how they are scored; false for a value that breaks the
// option's rule. Neither option asks for a trusted fit by itself.
bool store_observation_choice(const std::string& name, const std::string& text, FitChoices& c) {
  if (name == "--observations") {
    c.observations_path = text;
    return !text.empty();
  }
  // Any text but "multinomial" stores PSEUDO, and the next line then refuses it unless it is
  // "pseudo". The choices in store_fit_choice follow the same pattern of storing first and
  // checking after.
  c.likelihood = text == "multinomial" ? LikelihoodKind::MULTINOMIAL : LikelihoodKind::PSEUDO;
  return text == "pseudo" || text == "multinomial";
}

// The rule an option's value must keep, for its usage errors.
std::string rule_of(const OptionSpec& option) {
  // The string is built from value_rule, which must not be null. FLAG rows have none, but
  // parse_option returns for them before it needs a rule.
  if (option.kind != OptionKind::WHOLE) return option.value_rule;
  return "a whole number from " + std::to_string(option.low) + " to " + std::to_string(option.high);
}

// The field of each whole-number choice of a trusted fit.
struct WholeChoice {
  const char* name;
  // A pointer to a member, so that one loop can store into whichever field the option's name
  // selects.
  int FitChoices::*field;
};
// --seed and --restarts are missing here because store_value puts them straight into the
// CommandLine. A WHOLE option of the fit without a row here would fall through store_fit_choice to
// its last lines and be stored as a file path.
constexpr WholeChoice WHOLE_CHOICES[] = {
    {"--max-evaluations", &FitChoices::max_evaluations}, {"--starts", &FitChoices::starts},
    {"--max-starts", &FitChoices::max_starts},           {"--population", &FitChoices::population},
    {"--profile-points", &FitChoices::profile_points},   {"--threads", &FitChoices::threads},
};

// Stores a checked value of an option of a trusted fit; false when it breaks the option's rule.
bool store_fit_choice(const OptionSpec& option, const char* value, FitChoices& c) {
  const std::string name = option.name;
  if (name == "--likelihood" || name == "--observations") {
    return store_observation_choice(name, value, c);
  }
  // Set for every option that gets past the observation branch above, even when its value equals
  // the default: --objective simulated still counts as a request.
  c.requested = true;
  for (const WholeChoice& choice : WHOLE_CHOICES) {
    // `.*` binds more loosely than `.`, so this is the field of c that choice.field points to.
    if (name == choice.name) return parse_bounded(value, option.low, option.high, c.*choice.field);
  }
  const std::string text = value;
  if (name == "--objective") {
    c.objective = text == "exact" ? ObjectiveKind::EXACT : ObjectiveKind::SIMULATED;
    return text == "exact" || text == "simulated";
  }
  if (name == "--optimizer") {
    c.optimizer = text == "global"  ? OptimizerKind::GLOBAL
                  : text == "local" ? OptimizerKind::LOCAL
                                    : OptimizerKind::SIMPLEX;
    return text == "simplex" || text == "local" || text == "global";
  }
  if (name == "--algorithm") return derivative_free_algorithm(c.algorithm = text);
  if (name == "--polish") {
    c.polish = text;
    // rfind with position 0 can match only at the start, so this is a test for the prefix LN_.
    // "none" is accepted before any algorithm is looked up.
    return text == "none" || (text.rfind("LN_", 0) == 0 && derivative_free_algorithm(text));
  }
  if (name == "--fix") {
    // Starts from a fresh set, so a second --fix replaces the keys of the first instead of adding
    // to them.
    c.fixed = FixedSet{};
    return parse_fixed_keys(text, c.fixed);
  }
  if (name == "--tolerance") return parse_tolerance(value, c.tolerance);
  // Only --bounds and --profile get this far, and both need a file name that is not empty. Any
  // other name would end up in profile_path, so a new option must be handled above this line.
  if (text.empty()) return false;
  (name == "--bounds" ? c.bounds_path : c.profile_path) = text;
  return true;
}

// Stores a checked option value; false when the value breaks the option's rule.
bool store_value(const OptionSpec& option, const char* value, CommandLine& cl) {
  std::string name = option.name;
  // has_seed takes the result of the parse, so it is true only once a seed has been accepted and
  // tells a given seed of 0 from none.
  if (name == "--seed") return cl.has_seed = parse_whole_number(value, option.high, cl.seed);
  if (name == "--restarts") return parse_bounded(value, option.low, option.high, cl.restarts);
  // These three output files are kept in the CommandLine itself and do not set `requested`; every
  // name not handled by now belongs to the fit choices.
  if (name != "--fit-report" && name != "--write-fitted" && name != "--expected") {
    return store_fit_choice(option, value, cl.fit_choices);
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
  // The arguments go through C varargs, so a std::string must be passed as c_str(). The
  // temporaries behind such pointers live until the caller's full expression ends, which is after
  // this write.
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
    // Neither flag stops the parsing: a bad option after --help still gives a usage error.
    return 0;
  }
  // Null means that there was no '='. "--seed=" gives an empty value instead, which is refused as
  // invalid and does not take the next argument.
  if (value == nullptr) {
    if (next == nullptr) {
      return usage_error(err, "Option %s needs a value: %s.\n", option->name,
                         rule_of(*option).c_str());
    }
    // An argument that begins with -- is an option, never a value; --name=VALUE gives such a value.
    if (std::strncmp(next, "--", 2) == 0) {
      return usage_error(err, "Option %s needs a value: %s, not the option %s.\n", option->name,
                         rule_of(*option).c_str(), next);
    }
    // A single dash does not stop an argument from being a value: in "--seed -5" the -5 is taken,
    // and then refused because '-' is not a digit.
    value = next;
    used_next = true;
  }
  if (store_value(*option, value, cl)) return 0;
  if (std::strcmp(option->name, "--seed") == 0) {
    return usage_error(err, "Invalid seed '%s': it must be %s.\n", value, rule_of(*option).c_str());
  }
  return usage_error(err, "Invalid value '%s' for %s: it must be %s.\n", value, option->name,
                     rule_of(*option).c_str());
}

// Options that do not go together, or that the chosen search would ignore, are refused.
int report_conflict(const CommandLine& cl, std::FILE* err) {
  const FitChoices& c = cl.fit_choices;
  // One conflict is reported per run, the one conflicting_choices returns. restarts is passed
  // separately because it is kept outside the fit choices.
  switch (conflicting_choices(c, cl.restarts)) {
    case ChoiceConflict::NONE:
      return 0;
    case ChoiceConflict::MULTINOMIAL_NEEDS_EXACT:
      return usage_error(err, "Option --likelihood multinomial needs --objective exact.\n");
    case ChoiceConflict::PROFILE_NEEDS_EXACT:
      return usage_error(err, "Option --profile needs --objective exact.\n");
    case ChoiceConflict::STARTS_NEED_GLOBAL:
      return usage_error(err, "Option --starts needs --optimizer global.\n");
    case ChoiceConflict::MAX_STARTS_NEED_GLOBAL:
      return usage_error(err, "Option --max-starts needs --optimizer global.\n");
    case ChoiceConflict::ALGORITHM_NEEDS_SEARCH:
      return usage_error(err,
                         "Options --algorithm and --polish need --optimizer local or global.\n");
    case ChoiceConflict::POPULATION_NEEDS_SEARCH:
      return usage_error(err, "Option --population needs --optimizer local or global.\n");
    case ChoiceConflict::STARTS_ABOVE_MAX_STARTS:
      return usage_error(err, "Option --starts %d is more than --max-starts %d.\n", c.starts,
                         c.max_starts);
    case ChoiceConflict::RESTARTS_NEED_SIMPLEX:
      return usage_error(err, "Option --restarts needs --optimizer simplex.\n");
    case ChoiceConflict::BUDGET_NEEDS_SEARCH_OR_PROFILE:
      return usage_error(err,
                         "Options --max-evaluations and --tolerance need --optimizer local or "
                         "global, or --profile.\n");
  }
  // Every case above returns, so this is reached only by a conflict without a case, which would
  // pass as no conflict. A new ChoiceConflict therefore needs its own message above.
  return 0;
}

}  // namespace

// Returns 0 when the arguments can be used, else the status of the first usage error, with cl
// holding whatever was stored up to that point. A repeated option overwrites its earlier value.
int parse_command_line(int argc, const char* const* argv, CommandLine& cl, std::FILE* err) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--", 2) == 0) {
      bool used_next = false;
      // Null at the last argument, which parse_option reports as a missing value instead of
      // reading past the end.
      const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
      int status = parse_option(arg, next, cl, used_next, err);
      if (status != 0) return status;
      // Steps over the value just used, which would otherwise be taken as a file path.
      if (used_next) ++i;
      continue;
    }
    // Paths count by their position among the arguments that are not options, so options may stand
    // before, between or after them. A path that begins with -- cannot be given this way, since it
    // is read as an option.
    if (positional == 0) cl.parameter_path = arg;
    if (positional == 1) cl.stats_path = arg;
    ++positional;
  }
  return report_conflict(cl, err);
}

// Fixed text goes through fputs and only the pieces that quote a limit or a default through
// fprintf, whose arguments must stay in the order of their conversions.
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
      "  --seed N            seed the random numbers as a run started when the clock read N\n",
      out);
  // the limits come from their table, so that the text cannot drift from the checks
  const WholeLimits& seed = whole_limits("seed");
  // The casts match %lld on every platform, because std::int64_t may be long rather than long
  // long.
  std::fprintf(out, "                      (N from %lld to %lld), so the run can be reproduced\n",
               static_cast<long long>(seed.low), static_cast<long long>(seed.high));
  std::fputs(
      "  --expected FILE     decision run: also write the exact expected numbers settled per\n"
      "                      time step (time settled ona onb), computed without random numbers\n"
      "  --help              show this text and exit\n"
      "  --version           show the version and the commit it was built from, and exit\n"
      "\n"
      "Fitting mode only (a decision run does nothing with the options below, but checks\n"
      "their values and that they go together):\n"
      "  --fit-report FILE   after the fit, write a tab-separated report of it: seed, fitmodel,\n"
      "                      real_N, convergence, evaluations, best value, the best point\n"
      "                      evaluated again 10 times (mean, standard error), fitted values\n"
      "  --write-fitted FILE write a complete parameter file with the fitted values and\n"
      "                      fitmodel 0, ready for a decision run\n"
      "  --restarts K        after the fit, start the simplex again around the best vertex,\n",
      out);
  const WholeLimits& restarts = whole_limits("restarts");
  std::fprintf(out,
               "                      K times (%lld to %lld, default 0); the answer is the best of "
               "all rounds\n",
               static_cast<long long>(restarts.low), static_cast<long long>(restarts.high));
  std::fputs(
      "\n"
      "Fitting mode, a fit to trust (docs/fitting-trust.md):\n"
      "  --objective exact|simulated  score exact expected proportions (deterministic) or\n"
      "                      fitmodel simulated cohorts (default)\n"
      "  --optimizer simplex|local|global  the built-in simplex (default), a bounded local\n"
      "                      search, or a global search with a local polish (recommended;\n"
      "                      the default keeps the simplex's fit byte for byte as before)\n"
      "  --algorithm NAME    expert: the NLopt algorithm of the main phase (e.g. GN_ISRES),\n"
      "                      or DE, a differential evolution (docs/fitting-trust.md)\n"
      "  --polish NAME|none  expert: the local NLopt algorithm after a global one\n"
      "  --bounds FILE       bounds of the search, lines 'key lower upper' for the ten keys\n"
      "  --fix KEY[,KEY...]  fitted parameters that keep their file values\n",
      out);
  // the defaults come from where the fit takes them, so that the text cannot drift from them
  std::fprintf(out,
               "  --max-evaluations N budget of the main phase (global %d a start, local %d)\n"
               "  --starts K          least independent starts of the global search (default %d); "
               "more\n"
               "                      are added, %d at a time, until two reach the best value\n"
               "  --max-starts K      most starts of the global search (default %d); all of them\n"
               "                      run before --profile of two or more free parameters\n"
               "  --population N      expert: points kept by a population method (GN_CRS2_LM:\n"
               "                      %d x (free parameters + 1); DE: %d x free parameters)\n"
               "  --tolerance X       stop a local phase when a step gains less than X (1e-6)\n"
               "  --profile FILE      profile every free parameter (needs --objective exact)\n"
               "  --profile-points N  grid points per profile (default %d)\n",
               GLOBAL_EVALUATIONS, LOCAL_EVALUATIONS, GLOBAL_STARTS, STARTS_BATCH,
               GLOBAL_MAX_STARTS, CRS2_POPULATION_PER_COORDINATE, EVOLUTION_POINTS_PER_COORDINATE,
               PROFILE_POINTS);
  // printf writes the exponent with two digits; the text keeps the short form
  static_assert(LOCAL_TOLERANCE == 1e-6, "the help text quotes the default tolerance");
  // This piece contains "95 %", which fputs prints as it stands; in an fprintf format that percent
  // sign would have to be doubled.
  std::fputs(
      "  --threads N         threads of the exact objective's searches and profiles (default:\n"
      "                      SLURM_CPUS_PER_TASK, else the cores this process may use); the\n"
      "                      results do not depend on it\n"
      "  --expected FILE     also write the exact expected curve at the answer\n"
      "  --likelihood pseudo|multinomial  score the proportions as independent binomials\n"
      "                      (default), or as one cohort's counts of real_N larvae (needs\n"
      "                      --objective exact; intervals that are 95 % intervals)\n"
      "  --observations FILE the observations (default observed.txt); a file whose first\n"
      "                      line is 'step adult biofilm' holds cumulative numbers settled by\n"
      "                      step, for the multinomial\n",
      out);
}

void print_version(std::FILE* out) {
  std::fprintf(out, "settle %s (commit %s)\n", SETTLE_VERSION, SETTLE_COMMIT);
}

}  // namespace settle
