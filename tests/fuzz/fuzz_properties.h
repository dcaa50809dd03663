#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The promises that the fuzz targets hold the system to. Each check takes one input as raw bytes
// and returns an empty string when every promise held, otherwise a line naming the broken one.
// The libFuzzer targets and the corpus replay test share them, so an input that once broke a
// promise is judged by the same rule under every compiler.

namespace settle::fuzz {

/// The parameter file reader on `input`: the same record with every carriage return removed, no
/// real field not a number, and nothing it left unread can change the record.
std::string parameter_reader_fault(std::string_view input);

/// The observations reader on `input`: the same rows with every carriage return removed, exactly
/// NOBS rows written, row r from line piece r (the last piece repeated when they run out), and not
/// one character read after the last piece it needs; the warnings see those pieces, refuse exactly
/// a file of blank pieces, and are lines about the file, one a kind.
std::string observations_reader_fault(std::string_view input);

/// The bounds file reader on `input`: it accepts exactly what an independent reading of the format
/// accepts (lines of a fitted key and two plain decimal bounds, blanks and '#' comments, every key
/// once), with the same bounds bit for bit; a refusal is one line naming the first bad line; and
/// carriage returns change nothing.
std::string bounds_reader_fault(std::string_view input);

/// The counts file reader on `input`, a file whose first line is taken for its header, for
/// real_N of 1, 100 and the largest: it accepts exactly what an independent reading of the format
/// accepts (rows of a whole step, increasing within the horizon, and two cumulative numbers within
/// real_N; blank lines skipped), with the same cells bit for bit; a refusal is one line naming the
/// first bad line, or the file when it has no row; and carriage returns change nothing. A file with
/// a line of thousands of characters is held to the rest: a refusal names a line the file has, and
/// the accepted cells are numbers of larvae at increasing steps that add up to at most real_N.
std::string counts_reader_fault(std::string_view input);

/// The --fix list parser on `input`, up to a NUL: it accepts exactly the lists of fitted key
/// names between commas, and fixes exactly the keys named.
std::string fixed_keys_fault(std::string_view input);

/// The command line parser on the arguments that `input` holds, one a line: it ends with status 0
/// and no message or with the usage status and one message line, the same each time; an option
/// before the arguments that takes no value changes neither, and --help after a good command line
/// is taken.
std::string option_parser_fault(std::string_view input);

/// Bytes of the parameter values of a decision run input: the sixteen reals as 8-byte and the four
/// integers as 4-byte machine words, in key order; a shorter input is padded with zero bytes. What
/// follows is the text of the observations for the objective.
constexpr std::size_t DECISION_VALUES_SIZE = 16 * 8 + 4 * 4;

/// A whole decision run on the parameter values that `input` holds, with the replicates and the
/// immortal horizon capped, and one evaluation of the objective when fitmodel is not 0: every cell
/// of the decision table holds a code, the statistics add up, and a parameter file written from the
/// values reads back to them.
std::string decision_run_fault(std::string_view input);

}  // namespace settle::fuzz
