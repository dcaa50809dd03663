// Every bad input ends in one of two ways: the readers' documented behaviour (a run that writes all
// of its output and ends with status 0), or a one-line message and the documented status. Each row
// runs the real binary in a fresh folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::golden_path;
using testing::make_temp_folder;
using testing::read_file;
using testing::write_file;

// What a row expects as the first line on standard error, besides an exact message.
constexpr const char* NO_MESSAGE = "";
// The text in angle brackets is a marker, not something the program prints. mismatch compares it
// by content and then switches to the checks for a finished fit, so a row with this marker must be
// a fitting run.
constexpr const char* PROGRESS_LINE = "<the minimiser's progress line>";
// A fit that ran to its end and said nothing on standard error (a search without progress lines).
constexpr const char* FIT_TO_END = "<a fit to its end>";
// As PROGRESS_LINE, and the fit's value is not a number.
constexpr const char* NAN_FIT = "<the minimiser's progress line, and a fit to nan>";
// Warnings whose exact words quote binary bytes: lines that each name observed.txt.
constexpr const char* OBSERVED_WARNINGS = "<warnings about observed.txt>";
// mismatch treats this message apart from the others: a run that ends with it must print exactly
// three lines on standard error, where other failures print one.
constexpr const char* NUMERIC_ERROR = "Numerical run-time error...";

using Setup = std::function<void(const std::string& folder)>;

// One row of the table. Rows are filled by position, so a row that sets only `warnings` still has
// to spell out -1, nullptr and false for the three fields before it, and a new field belongs at
// the end.
struct Case {
  const char* name;
  // Called once, with the row's own folder, before the binary starts. The test calls it without a
  // check, and an empty std::function would throw, so rows that need no files pass `nothing`.
  Setup setup;
  // The whole command line after the program's name, with blanks between arguments. File names are
  // relative to the row's folder, and the messages quote them just as they are given here.
  const char* arguments;
  // In the table, 2 goes with a refused option or option value, and 1 with other refusals such as
  // a file that does not open or a start that cannot be fitted. A population too small for the
  // free parameters is one option that ends with 1.
  int status;
  // With status 0 this may also be a real message, as in the binary garbage row: the run must then
  // print that one line and nothing more, and still write all its outputs.
  const char* first_err;  // NO_MESSAGE and PROGRESS_LINE: the run went to its end
  // A second allowed ending, for a row whose ending depends on how much storage the machine has.
  int other_status = -1;
  // A null pointer means that the row has one ending. The test looks at this pointer, not at
  // other_status, to decide whether to try a second comparison, which expects the same warnings as
  // the first.
  const char* other_first_err = nullptr;
  bool unreadable = false;    // the parameter file is made unreadable (chmod 000) before the run
  const char* warnings = "";  // the exact lines on standard error before the first one above
};

// `base` with each "key value" line of `edits` in place of the line of that key.
std::string edited(std::string base, const std::string& edits) {
  // Edits are applied one after another, so a later edit of the same key replaces an earlier one.
  // The last edit line needs no newline at its end.
  std::istringstream lines(edits);
  std::string line;
  while (std::getline(lines, line)) {
    // The key keeps its trailing blank, so that "delta 2" looks for "delta " and cannot match a
    // longer key that begins with the same letters. Every edit line therefore needs a blank after
    // its key.
    std::string key = line.substr(0, line.find(' ') + 1);
    // The newline in front ties the match to the start of a line, so the key's name inside a
    // comment or another value is passed over. It also means that a key on the very first line of
    // `base` is not found.
    std::size_t at = base.find("\n" + key);
    if (at == std::string::npos) std::abort();  // a row that edits nothing would test nothing
    // Only the text between two newlines is replaced. With newlines at 10 and 20, at + 1 is 11 and
    // the length is 20 - 10 - 1 = 9, so both newlines stay and the other lines keep their numbers,
    // which some expected warnings quote.
    base.replace(at + 1, base.find('\n', at + 1) - at - 1, line);
  }
  return base;
}

// Bytes of every value, from a fixed generator so a failing row can be run again by hand.
std::string garbage(std::size_t size) {
  // The size is given because the bytes may include zeros; the string must carry its length rather
  // than end at the first zero.
  std::string bytes(size, '\0');
  std::uint32_t state = 2026;
  for (char& byte : bytes) {
    // The arithmetic is unsigned and 32 bits wide, so it wraps modulo 2^32 by definition and gives
    // the same bytes on every machine.
    state = state * 1664525u + 1013904223u;
    // The top eight bits are used because the low bits of such a generator repeat quickly:
    // multiplier and increment are both odd, so the lowest bit just flips at every step.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Thirty is the number of rows the program wants in its observations; the row with 20 lines
// expects a warning that says so. Each line has the same length, which lets a caller cut whole
// rows: "0.3 0.1" and its newline take 8 bytes, so substr(16) drops two rows and leaves 28.
std::string thirty_lines(const std::string& line) {
  std::string text;
  for (int r = 0; r < 30; ++r) text += line + "\n";
  return text;
}

// The worked example as p.ini, with edits and after a first line.
Setup decision(const std::string& edits = "", const std::string& first_line = "") {
  // The strings are captured by value because the Setup is kept in CASES and called long after the
  // arguments are gone. The golden file is read only when the row runs.
  return [edits, first_line](const std::string& folder) {
    std::string base = read_file(golden_path("decision/worked_example/params.ini"));
    // `first_line` goes in front as it is, after the edits were made, so it must bring its own
    // newline; otherwise it would run into the first line of the example.
    write_file(folder + "/p.ini", first_line + (edits.empty() ? base : edited(base, edits)));
  };
}

// The worked example as p.ini, with its first `from` replaced by `to`.
Setup decision_replacing(const std::string& from, const std::string& to) {
  return [from, to](const std::string& folder) {
    std::string text = read_file(golden_path("decision/worked_example/params.ini"));
    // This is a plain text search, so a caller that wants the start of a line puts the newline
    // into `from`. "\nadults" becomes "\n  adults", which indents the key and leaves its line
    // number as it was.
    std::size_t at = text.find(from);
    if (at == std::string::npos) std::abort();  // a row that edits nothing would test nothing
    write_file(folder + "/p.ini", text.replace(at, from.size(), to));
  };
}

// Writes the bytes as the whole parameter file, with nothing of the worked example in it.
Setup parameter_bytes(const std::string& bytes) {
  return [bytes](const std::string& folder) { write_file(folder + "/p.ini", bytes); };
}

// Puts a directory where the program expects a file. The name exists, so this is a different case
// from a missing file, and the expected messages differ for observed.txt.
Setup folder_named(const std::string& name) {
  return [name](const std::string& folder) { mkdir((folder + "/" + name).c_str(), 0755); };
}

// A short fit (one replicate per evaluation) as f.ini with edits, and its observations.
Setup fit(const std::string& edits, const Setup& observations) {
  // `observations` is a Setup of its own, so a row can leave observed.txt out, make it a folder,
  // or write a file of another name without a second helper for the fit.
  return [edits, observations](const std::string& folder) {
    std::string base = read_file(golden_path("fit/noisy_fit/fit.ini"));
    // The line "fitmodel 1" is put before the row's edits, so it holds for every fit row, and
    // edits such as "meanx 25" follow it. With empty edits it is the only change to the golden
    // file.
    write_file(folder + "/f.ini", edited(base, "fitmodel 1\n" + edits));
    observations(folder);
  };
}

// Writes the text unchanged, so it can hold binary bytes or a byte-order mark. An empty text makes
// an empty file, which the program reports otherwise than a missing one.
Setup observed(const std::string& text) {
  return [text](const std::string& folder) { write_file(folder + "/observed.txt", text); };
}

// Unlike the parameter files, the golden observations are read here at once, while CASES is being
// built, and the text is then kept in the Setup of each row that uses it.
Setup good_observations() {
  return observed(read_file(golden_path("fit/noisy_fit/observed.txt")));
}

// The first `count` lines of the good observations.
std::string good_lines(int count) {
  std::string text = read_file(golden_path("fit/noisy_fit/observed.txt"));
  std::size_t end = 0;
  // Each turn moves `end` just past the next newline, so the result ends with a newline and more
  // text can follow it. `count` must not exceed the lines in the file: a failed find plus 1 gives
  // 0 and would start again at the top.
  for (int line = 0; line < count; ++line) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// Leaves the folder as it is. As the observations of a fit it means that observed.txt is missing.
void nothing(const std::string&) {}

// The ten bounds lines of the defaults, with a line's key replaced by `edit` (a whole line, or
// empty to leave the key out).
std::string bounds_text(const std::string& key = "", const std::string& edit = "") {
  const char* lines[] = {"lamda_ad 0.0001 0.9999",
                         "lamda_bio 0.0001 0.9999",
                         "rho1 0.0001 0.9999",
                         "rho2 0.0001 0.9999",
                         "biofilmed 0.0001 0.9999",
                         "delta 0.01 10",
                         "gamma 0.01 10",
                         "cost 0.01 10",
                         "phi 0.01 20",
                         "meanx 0.1 20"};
  // A comment line, which the program must skip but still count. The byte-order mark row cuts it
  // off so that the mark stands directly before the first key.
  std::string text = "# key lower upper\n";
  for (const char* line : lines) {
    // rfind with position 0 tests only the start of the line, and the blank after the key makes
    // the whole key match. An empty key edits nothing. An unknown key also edits nothing and,
    // unlike in `edited`, does not abort.
    bool edited_line = !key.empty() && std::string(line).rfind(key + " ", 0) == 0;
    if (!edited_line) text += std::string(line) + "\n";
    // The edit takes the place of the old line, so the lines below keep their numbers. An empty
    // edit drops the line and moves those below it up by one.
    if (edited_line && !edit.empty()) text += edit + "\n";
  }
  return text;
}

// A short fit with a bounds file b.txt.
Setup fit_bounded(const std::string& edits, const std::string& bounds) {
  return [edits, bounds](const std::string& folder) {
    // Builds the Setup of the plain fit and calls it at once, so that f.ini and observed.txt are
    // in the folder beside the bounds file.
    fit(edits, good_observations())(folder);
    write_file(folder + "/b.txt", bounds);
  };
}

// What some editors write before the first byte of a text file; it shows as nothing.
const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";

const std::string MEGABYTE_LINE = std::string(1 << 20, 'x') + "\n";

// How a row plays out: "decimal comma" writes p.ini with "gamma 0,5", the program warns and runs
// to its end, take_warnings removes the warning, nothing is left to compare with NO_MESSAGE, and
// the outputs are checked. Decision rows that expect status 0 must leave the statistics file at
// its default name, because settle.txt is the one that is read back.
const Case CASES[] = {
    // The parameter path.
    {"missing parameter file", nothing, "absent.ini", 1, "Cannot open absent.ini."},
    {"unreadable parameter file", decision(), "p.ini", 1, "Cannot open p.ini.", -1, nullptr, true},
    {"folder as parameter file", folder_named("p.ini"), "p.ini", 1, "Cannot open p.ini."},
    {"binary garbage as parameter file", parameter_bytes(garbage(4096)), "p.ini", 0,
     "Warning: key 'lamda_ad' not found in p.ini; it and the 19 keys after it keep their "
     "defaults."},
    {"byte-order mark before the first key",
     [](const std::string& folder) {
       const std::string text = read_file(golden_path("decision/worked_example/params.ini"));
       write_file(folder + "/p.ini", BYTE_ORDER_MARK + text.substr(text.find("lamda_ad")));
     },
     "--seed 1 p.ini", 0, NO_MESSAGE, -1, nullptr, false,
     "Warning: key 'lamda_ad' not found in p.ini; it and the 19 keys after it keep their "
     "defaults.\n"
     "  'lamda_ad' stands on line 1 after a byte-order mark (the bytes EF BB BF, which editors do "
     "not show): a key must start its line, so save the file without the mark.\n"},
    {"1 MB line before the keys", decision("", MEGABYTE_LINE), "p.ini", 0, NO_MESSAGE},
    // Numbers and keys the reader takes otherwise than the user meant.
    {"decimal comma", decision("gamma 0,5"), "--seed 1 p.ini", 0, NO_MESSAGE, -1, nullptr, false,
     "Warning: 'gamma' in p.ini reads as 0 from '0,5'; the number stops at the comma (write "
     "0.5).\n"},
    {"thousands separator", decision("real_N 1,000"), "--seed 1 p.ini", 0, NO_MESSAGE, -1, nullptr,
     false,
     "Warning: 'real_N' in p.ini reads as 1 from '1,000'; the number stops at the comma (write "
     "1000).\n"},
    {"indented key", decision_replacing("\nadults", "\n  adults"), "--seed 1 p.ini", 0, NO_MESSAGE,
     -1, nullptr, false,
     "Warning: key 'adults' not found in p.ini; it and the 13 keys after it keep their defaults.\n"
     "  'adults' stands on line 8, indented: a key must start its line.\n"},
    {"keys out of order", decision_replacing("adults 2\nbiofilmed 1", "biofilmed 1\nadults 2"),
     "--seed 1 p.ini", 0, NO_MESSAGE, -1, nullptr, false,
     "Warning: key 'biofilmed' not found in p.ini; it and the 12 keys after it keep their "
     "defaults.\n"
     "  'biofilmed' stands on line 8, before 'adults' (line 9), the last key read: keys must come "
     "in the order of the table.\n"},
    {"option with one dash", decision(), "-seed 1 p.ini", 1,
     "Cannot open -seed. (options start with --; 'settle --help' lists them)"},
    // Values far outside any sensible range.
    {"immortal 2147483647",
     // Every larva settles in step 0, so a machine that can have 2^31 rows ends the run at once.
     decision("immortal 2147483647\nadult_prop 1\nstdx 0"), "--seed 1 p.ini", 1, NUMERIC_ERROR, 0,
     NO_MESSAGE},
    {"immortal -2147483648", decision("immortal -2147483648"), "--seed 1 p.ini", 0, NO_MESSAGE},
    {"simulate -2147483648", decision("simulate -2147483648"), "--seed 1 p.ini", 0, NO_MESSAGE},
    {"adults and biofilmed both 0", decision("adults 0\nbiofilmed 0"), "--seed 1 p.ini", 0,
     NO_MESSAGE},
    {"delta 1e300 and gamma -1e300", decision("delta 1e300\ngamma -1e300"), "--seed 1 p.ini", 0,
     NO_MESSAGE},
    {"delta and gamma both infinite", decision("delta 1e999\ngamma 1e999"), "--seed 1 p.ini", 0,
     NO_MESSAGE},
    // The statistics path.
    {"statistics in a missing folder", decision(), "p.ini no/such/folder/s.txt", 1,
     "Cannot open no/such/folder/s.txt."},
    {"statistics on a full device", decision(), "p.ini /dev/full", 1, "Cannot write /dev/full."},
    {"statistics into larv_hab.txt", decision(), "p.ini larv_hab.txt", 1,
     "Cannot write larv_hab.txt: it must not be the same file as larv_hab.txt."},
    {"statistics into d_matrix.txt by another name", decision(), "p.ini ./d_matrix.txt", 1,
     "Cannot write ./d_matrix.txt: it must not be the same file as d_matrix.txt."},
    // Fitting mode: observed.txt and the starting parameters.
    {"missing observed.txt", fit("", nothing), "f.ini", 1,
     "Cannot open observed.txt: there is no such file in the working folder, where it is looked "
     "for (not beside the parameter file)."},
    {"empty observed.txt", fit("", observed("")), "f.ini", 1,
     "observed.txt holds no observations."},
    {"only blank lines in observed.txt", fit("", observed("\n \n\t\n")), "f.ini", 1,
     "observed.txt holds no observations."},
    {"binary observed.txt", fit("", observed(garbage(2048))), "--seed 1 f.ini", 0, PROGRESS_LINE,
     -1, nullptr, false, OBSERVED_WARNINGS},
    {"header line in observed.txt", fit("", observed("adult biofilm\n" + good_lines(29))),
     "--seed 1 f.ini", 0, PROGRESS_LINE, -1, nullptr, false,
     "Warning: observed.txt line 1 holds no number ('adult biofilm'); read as row 0, it makes that "
     "row 0 0 and moves every row after it down one line.\n"},
    {"byte-order mark before observed.txt", fit("", observed(BYTE_ORDER_MARK + good_lines(30))),
     "--seed 1 f.ini", 0, PROGRESS_LINE, -1, nullptr, false,
     "Warning: observed.txt line 1 (row 0) begins with a byte-order mark (the bytes EF BB BF, "
     "which editors do not show), so its numbers do not read and the row is 0 0; save the file "
     "without the mark.\n"},
    {"comma-separated observed.txt", fit("", observed(thirty_lines("0.1,0.2"))), "--seed 1 f.ini",
     0, PROGRESS_LINE, -1, nullptr, false,
     "Warning: observed.txt line 1 (row 0) has a comma after its first number, as 29 more rows "
     "have; values are separated by blanks, so a second value there reads as 0.\n"},
    {"fewer than 30 rows in observed.txt", fit("", observed(good_lines(20))), "--seed 1 f.ini", 0,
     PROGRESS_LINE, -1, nullptr, false,
     "Warning: observed.txt holds 20 rows, not 30: rows 20 to 29 repeat row 19 (line 20).\n"},
    {"folder as observed.txt", fit("", folder_named("observed.txt")), "f.ini", 1,
     "Cannot open observed.txt."},
    {"observations beyond single precision", fit("", observed(thirty_lines("1e39 1e39"))),
     "--seed 1 f.ini", 0, PROGRESS_LINE, -1, nullptr, false,
     "Warning: observed.txt line 1 (row 0) holds 1e39, not a proportion from 0 to 1, as 29 more "
     "rows do; such values are used as they are.\n"},
    {"observations beyond double precision", fit("", observed(thirty_lines("1e999 0.5"))),
     "--seed 1 f.ini", 0, NAN_FIT, -1, nullptr, false,
     "Warning: observed.txt line 1 (row 0) holds 1e999, not a proportion from 0 to 1, as 29 more "
     "rows do; such values are used as they are.\n"},
    {"negative observations", fit("", observed(thirty_lines("-5 -5"))), "--seed 1 f.ini", 0,
     PROGRESS_LINE, -1, nullptr, false,
     "Warning: observed.txt line 1 (row 0) holds -5, not a proportion from 0 to 1, as 29 more "
     "rows do; such values are used as they are.\n"},
    {"nan and inf as observations", fit("", observed(thirty_lines("nan inf"))), "--seed 1 f.ini", 0,
     PROGRESS_LINE, -1, nullptr, false,
     "Warning: observed.txt line 1 (row 0) does not hold two numbers ('nan inf'), as 29 more rows "
     "do; what does not read is 0.\n"},
    {"starting probability at 0", fit("lamda_ad 0", good_observations()), "f.ini", 1,
     "Cannot fit lamda_ad = 0: it must lie strictly between 0 and 1."},
    {"starting probability at 1", fit("rho2 1", good_observations()), "f.ini", 1,
     "Cannot fit rho2 = 1: it must lie strictly between 0 and 1."},
    {"starting quantity at 0", fit("meanx 0", good_observations()), "f.ini", 1,
     "Cannot fit meanx = 0: it must be greater than 0."},
    // The choices of a fit to trust.
    {"unknown optimizer", fit("", good_observations()), "--optimizer newton f.ini", 2,
     "Invalid value 'newton' for --optimizer: it must be simplex, local or global."},
    {"unknown objective", fit("", good_observations()), "--objective fast f.ini", 2,
     "Invalid value 'fast' for --objective: it must be exact or simulated."},
    {"unknown algorithm", fit("", good_observations()),
     "--optimizer global --algorithm GN_FOO f.ini", 2,
     "Invalid value 'GN_FOO' for --algorithm: it must be the name of a derivative-free NLopt "
     "algorithm, such as GN_ISRES, or DE."},
    {"algorithm that needs derivatives", fit("", good_observations()),
     "--optimizer local --algorithm LD_LBFGS f.ini", 2,
     "Invalid value 'LD_LBFGS' for --algorithm: it must be the name of a derivative-free NLopt "
     "algorithm, such as GN_ISRES, or DE."},
    {"algorithm for the simplex", fit("", good_observations()), "--algorithm GN_ISRES f.ini", 2,
     "Options --algorithm and --polish need --optimizer local or global."},
    {"fix of a key that is not fitted", fit("", good_observations()), "--fix lamda_bio,stdx f.ini",
     2,
     "Invalid value 'lamda_bio,stdx' for --fix: it must be fitted keys separated by commas, such "
     "as lamda_bio,cost."},
    {"profile of the simulated objective", fit("", good_observations()), "--profile p.tsv f.ini", 2,
     "Option --profile needs --objective exact."},
    {"starts of a local search", fit("", good_observations()), "--optimizer local --starts 3 f.ini",
     2, "Option --starts needs --optimizer global."},
    {"most starts of a local search", fit("", good_observations()),
     "--optimizer local --max-starts 16 f.ini", 2, "Option --max-starts needs --optimizer global."},
    {"population of the simplex", fit("", good_observations()), "--population 30 f.ini", 2,
     "Option --population needs --optimizer local or global."},
    // Options that the chosen search would ignore.
    {"restarts of a global search", fit("", good_observations()),
     "--objective exact --optimizer global --restarts 2 f.ini", 2,
     "Option --restarts needs --optimizer simplex."},
    {"restarts of a local search", fit("", good_observations()),
     "--optimizer local --restarts 1 f.ini", 2, "Option --restarts needs --optimizer simplex."},
    {"more starts than the most", fit("", good_observations()),
     "--objective exact --optimizer global --starts 8 --max-starts 2 f.ini", 2,
     "Option --starts 8 is more than --max-starts 2."},
    {"budget of the simplex", fit("", good_observations()), "--max-evaluations 100 f.ini", 2,
     "Options --max-evaluations and --tolerance need --optimizer local or global, or --profile."},
    {"tolerance of the simplex", fit("", good_observations()),
     "--objective exact --optimizer simplex --tolerance 1e-3 f.ini", 2,
     "Options --max-evaluations and --tolerance need --optimizer local or global, or --profile."},
    {"population of one", fit("", good_observations()), "--optimizer global --population 1 f.ini",
     2, "Invalid value '1' for --population: it must be a whole number from 2 to 1000000."},
    {"population without a point for each free parameter and one more",
     fit("", good_observations()), "--objective exact --optimizer global --population 10 f.ini", 1,
     "Option --population 10 is too small for 10 free parameters: it must be at least 11."},
    {"no evaluations", fit("", good_observations()), "--max-evaluations 0 f.ini", 2,
     "Invalid value '0' for --max-evaluations: it must be a whole number from 1 to 100000000."},
    {"negative tolerance", fit("", good_observations()), "--tolerance -1 f.ini", 2,
     "Invalid value '-1' for --tolerance: it must be a finite number of 0 or more."},
    {"infinite tolerance", fit("", good_observations()), "--tolerance inf f.ini", 2,
     "Invalid value 'inf' for --tolerance: it must be a finite number of 0 or more."},
    {"missing bounds file", fit("", good_observations()), "--optimizer global --bounds b.txt f.ini",
     1, "Cannot open b.txt."},
    {"bounds file without a key", fit_bounded("", bounds_text("meanx")),
     "--optimizer global --bounds b.txt f.ini", 1, "Bounds file b.txt: no line for meanx."},
    {"bounds file with lower at upper", fit_bounded("", bounds_text("rho1", "rho1 0.9 0.9")),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 4: rho1 lower bound 0.9 must be below its upper 0.9."},
    {"bounds file with lower above upper", fit_bounded("", bounds_text("delta", "delta 2 1")),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 7: delta lower bound 2 must be below its upper 1."},
    {"bounds file with a probability bound of 1",
     fit_bounded("", bounds_text("lamda_ad", "lamda_ad 0.1 1")),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 2: lamda_ad bounds must lie strictly between 0 and 1."},
    {"bounds file with a key that is not fitted", fit_bounded("", bounds_text() + "stdx 0 1\n"),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 12: 'stdx' is not a fitted parameter."},
    {"bounds file with a key twice", fit_bounded("", bounds_text() + "cost 1 2\n"),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 12: cost appears twice."},
    {"bounds file with one number", fit_bounded("", bounds_text("phi", "phi 0.5")),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 10: phi needs two numbers, lower and upper."},
    {"bounds file with a long comment",
     fit_bounded("", "# " + std::string(300, '0') + "\n" + bounds_text("rho1", "rho1 0.1 0.95")),
     "--seed 1 --optimizer local --max-evaluations 3 --bounds b.txt f.ini", 0, FIT_TO_END},
    {"bounds file with a hexadecimal bound",
     fit_bounded("", bounds_text("gamma", "gamma 0x1p-3 10")),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 8: gamma bound '0x1p-3' is not a decimal number."},
    {"bounds file with nan", fit_bounded("", bounds_text("delta", "delta nan 10")),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 7: delta bound 'nan' is not a decimal number."},
    {"bounds file with more after the bounds",
     fit_bounded("", bounds_text("delta", "delta 0.01 10 99 junk")),
     "--optimizer global --bounds b.txt f.ini", 1,
     "Bounds file b.txt, line 7: delta has '99' after its two bounds; only a comment (#) may "
     "follow them."},
    {"bounds file with a byte-order mark before its first key",
     fit_bounded("", BYTE_ORDER_MARK + bounds_text().substr(bounds_text().find('\n') + 1)),
     "--seed 1 --optimizer local --max-evaluations 3 --bounds b.txt f.ini", 0, FIT_TO_END},
    {"start outside the default bounds", fit("meanx 25", good_observations()),
     "--optimizer local f.ini", 1,
     "Cannot fit meanx = 25: it must lie within its bounds, 0.1 to 20."},
    {"start outside the bounds of a profile", fit_bounded("", bounds_text("delta", "delta 2 3")),
     "--objective exact --bounds b.txt --profile p.tsv f.ini", 1,
     "Cannot fit delta = 1: it must lie within its bounds, 2 to 3."},
    // The multinomial likelihood and the observations it reads.
    {"multinomial of the simulated objective", fit("", good_observations()),
     "--likelihood multinomial f.ini", 2,
     "Option --likelihood multinomial needs --objective exact."},
    {"unknown likelihood", fit("", good_observations()), "--likelihood poisson f.ini", 2,
     "Invalid value 'poisson' for --likelihood: it must be pseudo or multinomial."},
    {"observations that fall, under the multinomial",
     fit("", observed("0.2 0.1\n0.1 0.1\n" + thirty_lines("0.3 0.1").substr(16))),
     "--objective exact --likelihood multinomial f.ini", 1,
     "observed.txt, line 2: the adult proportion 0.1000 is below line 1's 0.2000; the "
     "observations must be cumulative."},
    {"missing observations file of another name", fit("", nothing), "--observations o.txt f.ini", 1,
     "Cannot open o.txt: there is no such file in the working folder, where it is looked for (not "
     "beside the parameter file)."},
    {"missing observations file in another folder", fit("", nothing),
     "--observations data/o.txt f.ini", 1, "Cannot open data/o.txt."},
    {"counts for the plain objective",
     fit("",
         [](const std::string& folder) {
           // The heading in the first line is what marks the file as counts by step, and the
           // expected message quotes it. One row of numbers is enough, since the run must be
           // refused.
           write_file(folder + "/c.txt", "step adult biofilm\n0 1 0\n");
         }),
     "--observations c.txt f.ini", 1,
     "c.txt holds numbers settled by step (its first line is 'step adult biofilm'): they need "
     "--likelihood multinomial."},
    {"counts with a byte-order mark for the plain objective",
     fit("",
         [](const std::string& folder) {
           // The same file behind a byte-order mark. The expected message is the same too, so the
           // mark must neither hide the heading nor appear in the quoted words.
           write_file(folder + "/c.txt", BYTE_ORDER_MARK + "step adult biofilm\n0 1 0\n");
         }),
     "--observations c.txt f.ini", 1,
     "c.txt holds numbers settled by step (its first line is 'step adult biofilm'): they need "
     "--likelihood multinomial."},
    {"report onto the observations of another name", fit("", good_observations()),
     "--observations observed.txt --fit-report ./observed.txt f.ini", 1,
     "Cannot write ./observed.txt: it must not be the same file as observed.txt."},
    // The command line.
    {"unknown option", decision(), "--frobnicate p.ini", 2,
     "Unknown option '--frobnicate'; 'settle --help' lists the options."},
    {"seed that is a word", decision(), "--seed many p.ini", 2,
     "Invalid seed 'many': it must be a whole number from 0 to 2147483647."},
    {"seed beyond 64 bits", decision(), "--seed=99999999999999999999 p.ini", 2,
     "Invalid seed '99999999999999999999': it must be a whole number from 0 to 2147483647."},
    {"empty seed", decision(), "--seed= p.ini", 2,
     "Invalid seed '': it must be a whole number from 0 to 2147483647."},
};

// Runs a row as run_binary does. The sanitizer's allocator reports storage it cannot have instead
// of returning null unless told otherwise; the rows check the program's own handling of a failed
// allocation, as a release build meets it.
testing::BinaryRun run_row(const std::string& folder, const std::string& prefix,
                           const std::string& arguments) {
  // The shell expands ${ASAN_OPTIONS:+$ASAN_OPTIONS:} to the options already set and a colon, or
  // to nothing when there are none, so the caller's own options are kept. The assignment comes
  // before `prefix`, so a command there that changes the user gets the setting and passes it on to
  // the binary.
  return testing::run_binary(
      folder, arguments,
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1\" " + prefix);
}

// True for a line of exactly three numbers parted by blanks, such as "12 0.5 3e-2". An empty line
// has no numbers and gives false.
bool is_progress_line(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  int numbers = 0;
  while (in >> word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    // strtod must use up the whole word, so "3," or "2x" makes the line something else than
    // progress. It does accept "nan" and "inf", which the row with a nan fit may need.
    if (*end != '\0') return false;
    ++numbers;
  }
  return numbers == 3;
}

// A text shorter than the prefix gives false, since compare takes only what is there. An empty
// prefix is true for any text, which is how rows without warnings get through take_warnings.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size is tested first because the subtraction below is unsigned: with a shorter text it
  // would wrap to a huge position, and compare would throw.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each output of a decision run from its first line to its last: the last block of larv_hab.txt
// is step 0, and the chart ends with its axis label.
bool decision_outputs_complete(const std::string& folder) {
  std::string larv_hab = read_file(folder + "/larv_hab.txt");
  std::string d_matrix = read_file(folder + "/d_matrix.txt");
  std::string stats = read_file(folder + "/settle.txt");
  // The search starts at size - 2 to step over the newline that ends the file, and so finds the
  // newline before the last line. In "a\nb\n" the size is 4, the search starts at index 2 and
  // finds index 1.
  std::size_t last_line = larv_hab.rfind('\n', larv_hab.size() - 2);
  // The order of these tests matters: last_line is compared with npos before it is used, because
  // compare throws on a position past the end. The 7 is the length of "\n 0 20 ", counted with its
  // newline.
  return starts_with(larv_hab, "t  x  d1 d2 d3 fitness\n") && ends_with(larv_hab, "\n") &&
         last_line != std::string::npos && larv_hab.compare(last_line, 7, "\n 0 20 ") == 0 &&
         starts_with(d_matrix, "lamda_ad lamda_bio") && ends_with(d_matrix, "\t\t\tTIME") &&
         starts_with(stats, "time n settled var_settled ona var_ona onb var_onb\n") &&
         ends_with(stats, "\n");
}

// Takes the row's warnings off the front of `err`; false when they are not there.
bool take_warnings(std::string& err, const std::string& warnings) {
  // For rows whose warnings quote binary bytes, only the beginning of each line is compared.
  if (warnings == OBSERVED_WARNINGS) {
    std::size_t lines = 0;
    // Takes such lines while they follow one another from the front. The first line of another
    // kind stops the loop and stays in `err` for the checks that come after.
    while (starts_with(err, "Warning: observed.txt ")) {
      err.erase(0, err.find('\n') + 1);
      ++lines;
    }
    // At least one warning is required; how many there are is left open.
    return lines > 0;
  }
  // The row's text must match byte for byte, newlines included. What follows it stays in `err`, so
  // an unexpected extra warning turns up next as a wrong first error line.
  if (!starts_with(err, warnings)) return false;
  err.erase(0, warnings.size());
  return true;
}

// Checks the ending against one allowed ending of the row; empty when it matches.
std::string mismatch(const testing::BinaryRun& got, const std::string& folder, int status,
                     const std::string& first_err, const std::string& warnings) {
  // take_warnings eats from the front of its argument, so it gets a copy; got.err stays whole for
  // the messages and for a second comparison with the row's other ending.
  std::string rest = got.err;
  if (!take_warnings(rest, warnings)) return "warnings\n" + got.err.substr(0, 2000);
  std::vector<std::string> err = testing::lines_of(rest);
  // With nothing left on standard error this is the empty string, which equals NO_MESSAGE, so a
  // silent run and a row that expects silence compare equal without a case of their own.
  std::string first = err.empty() ? NO_MESSAGE : err.front();
  // Tested before the first line, so a run with the wrong status is reported by its status even
  // when its message is wrong as well.
  if (got.status != status) return "status " + std::to_string(got.status);
  // The parameters are strings, so these comparisons go by content and not by pointer. This branch
  // returns in every case; the checks below it are for decision runs and for refusals.
  if (first_err == PROGRESS_LINE || first_err == NAN_FIT || first_err == FIT_TO_END) {
    // A silent search must leave nothing at all after the warnings. The other two markers look
    // only at the first line, so more progress lines may follow it.
    if (first_err == FIT_TO_END ? !rest.empty() : !is_progress_line(first)) {
      return "first error line '" + first + "'";
    }
    // A fit that ran to its end answers with its pseudo-likelihood and writes no file.
    std::size_t answer = got.out.find("\nPseudo-Likelihood: ");
    // The search text begins with a newline, so the label counts only at the start of a line that
    // is not the first of the output.
    if (answer == std::string::npos) return "no pseudo-likelihood";
    // The comparison takes everything from the answer to the end of the output, so the nan must be
    // the last thing printed.
    if (first_err == NAN_FIT && got.out.substr(answer) != "\nPseudo-Likelihood: nan\n") {
      return "the answer " + got.out.substr(answer + 1);
    }
    // read_file giving "<missing>" is what counts as no file here. Any other content, even an
    // empty one, means that the fit wrote an output that belongs to a decision run.
    for (const char* file : {"settle.txt", "larv_hab.txt", "d_matrix.txt"}) {
      if (read_file(folder + "/" + file) != "<missing>") return std::string("a fit wrote ") + file;
    }
    return "";
  }
  // The whole line must match, so a message with more words at its end fails the row.
  if (first != first_err) return "first error line '" + first + "'";
  if (status == 0) {
    // Success means every output is there in full: no part of the run was lost, and the one
    // warning expected is all it said.
    if (rest != (first_err.empty() ? "" : first_err + "\n")) return "messages on a successful run";
    // Content is checked as well as status, because a run could end with 0 and still have lost
    // part of a file.
    if (!decision_outputs_complete(folder)) return "an output file is missing or incomplete";
    // The chart must also reach standard output; its axis label is the same text that ends
    // d_matrix.txt.
    if (got.out.find("\t\t\tTIME") == std::string::npos) return "no decision chart on the console";
    return "";
  }
  // Reached only by rows that expect a failure. The count catches a run that prints the right
  // message first and then goes on to complain about something else.
  std::size_t want_lines = first_err == NUMERIC_ERROR ? 3 : 1;
  if (err.size() != want_lines) return std::to_string(err.size()) + " error lines";
  return "";
}

// Root reads past chmod 000, so as root the unreadable row runs as the unprivileged user nobody;
// null when that cannot be arranged.
const char* unreadable_prefix(const std::string& folder) {
  // An ordinary user is stopped by chmod 000 already, so an empty prefix is enough. The empty
  // string and the null pointer mean different things to the caller: run as you are, or skip the
  // row.
  if (geteuid() != 0) return "";
  // Besides user and group, the extra groups are dropped, so that no right of root's groups stays
  // with the process.
  const char* drop = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // The other user must be able to enter the folder. Otherwise opening p.ini would fail because of
  // the folder, and the row would pass without testing the file's own mode.
  chmod(folder.c_str(), 0755);
  // Runs `test -x` on the binary as the other user. One probe thus covers a machine without
  // setpriv, one that does not let the user be changed, and a binary in a folder that this user
  // cannot reach. SETTLE_BINARY must be a string literal, since it is joined to its neighbours by
  // the compiler.
  std::string probe = std::string(drop) + "test -x '" SETTLE_BINARY "' 2>/dev/null";
  return std::system(probe.c_str()) == 0 ? drop : nullptr;
}

// GoogleTest finds this function by its argument's type and uses it to print a parameter. Without
// it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Empty on purpose: the rows share no state through the fixture, and each test body makes its own
// folder.
class BadInput : public ::testing::TestWithParam<Case> {};

// One test per row: build the files, run the binary once, and compare the result with the row's
// ending, then with its second ending if it has one.
TEST_P(BadInput, EndsWithItsDocumentedOutcome) {
  const Case& c = GetParam();
  std::string folder = make_temp_folder();
  c.setup(folder);
  std::string prefix;
  if (c.unreadable) {
    // This comes after the setup, since the file has to be written before its rights are taken
    // away. It names p.ini, so `unreadable` fits only rows whose setup writes that file.
    chmod((folder + "/p.ini").c_str(), 0);
    const char* drop = unreadable_prefix(folder);
    if (drop == nullptr) GTEST_SKIP() << "running as root, and no other user can run the binary";
    prefix = drop;
  }
  // The binary runs just once. Both comparisons below use this one result, so a row with two
  // endings cannot mix the status of one run with the output of another.
  testing::BinaryRun got = run_row(folder, prefix, c.arguments);
  // An empty text means a match; otherwise it says in a few words what differed first.
  std::string first = mismatch(got, folder, c.status, c.first_err, c.warnings);
  if (first.empty()) return;
  if (c.other_first_err != nullptr &&
      mismatch(got, folder, c.other_status, c.other_first_err, c.warnings) == "") {
    return;
  }
  // Reports the difference from the row's main ending, also when the second one was tried and
  // failed. Standard error is cut to 2000 bytes, as it can hold a great many progress lines.
  ADD_FAILURE() << c.name << ": " << first << "\nstandard error:\n" << got.err.substr(0, 2000);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, while row names hold blanks and signs, as in "immortal -2147483648". Names of rows must
// therefore stay distinct once they are turned into identifiers.
std::string test_name(const ::testing::TestParamInfo<Case>& info) {
  return testing::identifier_of(info.param.name);
}

// Makes a test of each element of CASES, so a new row needs no other change. The tests are listed
// as Rows/BadInput.EndsWithItsDocumentedOutcome/ followed by the row's identifier, which is what a
// filter must name to run a single row.
INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(CASES), test_name);

}  // namespace
}  // namespace settle
