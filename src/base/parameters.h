#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "base/failure.h"

namespace settle {

/// Every setting of a run: the decision model, the simulated environment and cohort, the mode.
struct ModelParameters {
  double lamda_ad = 0;
  double lamda_bio = 0;
  double rho1 = 0;
  double rho2 = 0;
  double sigma_ad = 0;
  double sigma_bio = 0;
  double adults = 0;
  double biofilmed = 0;
  double phi = 0;
  double delta = 0;
  double gamma = 0;
  double cost = 0;
  double adult_prop = 0;
  double biofilm_prop = 0;
  double meanx = 0;
  double stdx = 0;
  int simulate = 0;
  int immortal = 0;
  int fitmodel = 0;
  int real_N = 1;
};

/// Number of keys of a parameter file.
constexpr int NKEYS = 20;

/// What a key scan found.
enum class KeyScan {
  READ,       // the key and a number after it
  NO_NUMBER,  // the key, but no number at the start of its value text
  NOT_FOUND,  // the stream ended first
};

/// Why the first key that was not found was missed, when it does stand in the file at the start
/// of a line (after optional blanks, followed by a blank or the line end).
enum class MissedKey {
  NOWHERE,                // it stands at no line start: a misspelling, or left out
  INDENTED,               // blanks before it
  BEFORE_LAST_READ,       // on or before the line of the key read before it
  AFTER_EMPTY_LINE,       // right after an empty line, whose line end the scan took as differing
  AFTER_KEY_START,        // right after a line that ends within the key's first characters
  AFTER_LONG_LINE,        // right after the remainder of a line longer than the scan takes at once
  AFTER_BYTE_ORDER_MARK,  // the first key, after the mark that some editors put before a file
};

/// Where the first key that was not found stands, and why the scan missed it there.
struct MissedKeyPlace {
  MissedKey why = MissedKey::NOWHERE;
  int line = 0;             // 1-based line of the key
  int last_read_line = 0;   // BEFORE_LAST_READ: the line of the key read before it
  std::string line_before;  // AFTER_KEY_START: the line before the key's, as it stands
};

/// What reading a parameter file found, key by key in the order of the key table; a file that
/// could not be opened is a failure, and then no key was scanned.
struct ParameterReading {
  std::array<KeyScan, NKEYS> keys{};
  std::optional<Failure> failure;
  // A number followed by a comma and a digit, as written ("0,5"), such as a decimal comma or a
  // thousands separator; empty when the value text has none.
  std::array<std::string, NKEYS> comma_numbers{};
  MissedKeyPlace missed{};
};

/// Longest rest of a line that one read consumes, not counting carriage returns.
constexpr int KEY_LINE_LIMIT = 79;

/// Opens an input file for reading; null when it cannot be opened or is not a regular file (a
/// folder, a device, a FIFO, a socket). Never waits for a writer.
std::FILE* open_input(const char* path, const char* mode);

/// Scans forward from the current position for `key` at a line start and stores its real value,
/// 0 when the value text holds no number. With `comma_number`, a number that goes on past a comma
/// is left there as written; it is cleared otherwise.
KeyScan scan_real_key(std::FILE* stream, const char* key, double& field,
                      std::string* comma_number = nullptr);

/// Scans forward from the current position for `key` at a line start and stores its integer value;
/// the field keeps its value when the value text holds no digit. `comma_number` as above.
KeyScan scan_int_key(std::FILE* stream, const char* key, int& field,
                     std::string* comma_number = nullptr);

/// Longest parameter file whose text is read again to say where a key that was not found stands.
constexpr long MISSED_KEY_TEXT_LIMIT = 16L << 20;

/// Runs the scans of the twenty keys, in the order of the key table, over one stream. When a key
/// is not found and the stream can be read again from its start (up to MISSED_KEY_TEXT_LIMIT
/// bytes), says where that key stands in it; the stream is left at its end.
ParameterReading read_parameter_stream(std::FILE* stream, ModelParameters& parameters);

/// Where the key of the table at `missing` stands in `text` (carriage returns already dropped),
/// and why the forward scan of `text` missed it there.
MissedKeyPlace find_missed_key(const std::string& text, int missing);

/// Opens `path` with open_input and fills `parameters` from it; the CANNOT_OPEN failure, with
/// `parameters` untouched, when it cannot be opened.
ParameterReading read_parameters(const char* path, ModelParameters& parameters);

/// Writes one warning line to `err` for each key with no number after it or a number cut at a
/// comma, in key order, then one for the first key not found (every key after it is then not
/// found either), followed by a line saying where that key stands when it does; nothing for a file
/// that sets every key. `path` is the parameter file as the user named it.
void write_parameter_warnings(std::FILE* err, const char* path, const ParameterReading& reading,
                              const ModelParameters& parameters);

/// Writes one line "key value" for each of the twenty keys in the key table's order, with the
/// digits that read back to the same value (an infinite one as 1e999 or -1e999).
void write_parameter_lines(std::FILE* stream, const ModelParameters& parameters);

}  // namespace settle
