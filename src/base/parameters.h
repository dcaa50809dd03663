#pragma once

#include <cstdio>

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

/// Longest rest of a line that one read consumes, not counting carriage returns.
constexpr int KEY_LINE_LIMIT = 79;

/// Opens an input file for reading; null when it cannot be opened or is not a regular file (a
/// folder, a device, a FIFO, a socket). Never waits for a writer.
std::FILE* open_input(const char* path, const char* mode);

/// Opens an input file, or writes "Cannot open %s.\n" to standard error and ends with status 1.
std::FILE* open_or_exit(const char* path, const char* mode);

/// Scans forward from the current position for `key` at a line start and stores its real value.
void scan_real_key(std::FILE* stream, const char* key, double& field);

/// Scans forward from the current position for `key` at a line start and stores its integer value;
/// the field keeps its value when the value text holds no digit.
void scan_int_key(std::FILE* stream, const char* key, int& field);

/// Runs the twenty key scans, in their fixed order, over one stream.
void read_parameter_stream(std::FILE* stream, ModelParameters& parameters);

/// Opens `path` with open_or_exit and fills `parameters` from it.
void read_parameters(const char* path, ModelParameters& parameters);

}  // namespace settle
