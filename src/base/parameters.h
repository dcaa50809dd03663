#pragma once

#include <array>
#include <cstdio>
#include <optional>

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

/// What reading a parameter file found, key by key in the order of the key table; a file that
/// could not be opened is a failure, and then no key was scanned.
struct ParameterReading {
  std::array<KeyScan, NKEYS> keys{};
  std::optional<Failure> failure;
};

/// Longest rest of a line that one read consumes, not counting carriage returns.
constexpr int KEY_LINE_LIMIT = 79;

/// Opens an input file for reading; null when it cannot be opened or is not a regular file (a
/// folder, a device, a FIFO, a socket). Never waits for a writer.
std::FILE* open_input(const char* path, const char* mode);

/// Scans forward from the current position for `key` at a line start and stores its real value,
/// 0 when the value text holds no number.
KeyScan scan_real_key(std::FILE* stream, const char* key, double& field);

/// Scans forward from the current position for `key` at a line start and stores its integer value;
/// the field keeps its value when the value text holds no digit.
KeyScan scan_int_key(std::FILE* stream, const char* key, int& field);

/// Runs the scans of the twenty keys, in the order of the key table, over one stream.
ParameterReading read_parameter_stream(std::FILE* stream, ModelParameters& parameters);

/// Opens `path` with open_input and fills `parameters` from it; the CANNOT_OPEN failure, with
/// `parameters` untouched, when it cannot be opened.
ParameterReading read_parameters(const char* path, ModelParameters& parameters);

/// Writes one warning line to `err` for each key with no number after it, in key order, then one
/// for the first key not found (every key after it is then not found either); nothing for a file
/// that sets every key. `path` is the parameter file as the user named it.
void write_parameter_warnings(std::FILE* err, const char* path, const ParameterReading& reading,
                              const ModelParameters& parameters);

}  // namespace settle
