#include "base/parameters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/text_input.h"

namespace settle {

std::FILE* open_input(const char* path, const char* mode) {
  // Opened without waiting, so that a FIFO with no writer is refused rather than waited on.
  int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  // Only a regular file is a file of values: a folder cannot be read, a device such as /dev/zero
  // never ends, and a FIFO or a socket may never say anything.
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(descriptor);
    return nullptr;
  }
  std::FILE* stream = fdopen(descriptor, mode);
  if (stream == nullptr) close(descriptor);
  return stream;
}

std::FILE* open_or_exit(const char* path, const char* mode) {
  std::FILE* stream = open_input(path, mode);
  if (stream == nullptr) {
    std::fprintf(stderr, "Cannot open %s.\n", path);
    std::exit(1);
  }
  return stream;
}

namespace {

// Finds the key at a line start and leaves its value text in `value_text`; false when the stream
// ends first. Each mismatch consumes the differing character, then the rest of its line.
bool scan_key(std::FILE* stream, const char* key, std::string& value_text) {
  std::string discarded;
  const char* match = key;
  while (true) {
    int c = read_text_char(stream);
    if (c != EOF && c == static_cast<unsigned char>(*match)) {
      ++match;
      if (*match == '\0') {
        read_limited_line(stream, KEY_LINE_LIMIT, value_text);
        return true;
      }
      continue;
    }
    if (c == EOF) return false;
    read_limited_line(stream, KEY_LINE_LIMIT, discarded);
    match = key;
  }
}

}  // namespace

void scan_real_key(std::FILE* stream, const char* key, double& field) {
  std::string value_text;
  if (!scan_key(stream, key, value_text)) return;
  std::size_t position = 0;
  double value = 0.0;
  field = parse_decimal_real(value_text, position, value) ? value : 0.0;
}

void scan_int_key(std::FILE* stream, const char* key, int& field) {
  std::string value_text;
  if (!scan_key(stream, key, value_text)) return;
  std::size_t position = 0;
  parse_decimal_int(value_text, position, field);
}

void read_parameter_stream(std::FILE* stream, ModelParameters& p) {
  scan_real_key(stream, "lamda_ad", p.lamda_ad);
  scan_real_key(stream, "lamda_bio", p.lamda_bio);
  scan_real_key(stream, "rho1", p.rho1);
  scan_real_key(stream, "rho2", p.rho2);
  scan_real_key(stream, "sigma_ad", p.sigma_ad);
  scan_real_key(stream, "sigma_bio", p.sigma_bio);
  scan_real_key(stream, "adults", p.adults);
  scan_real_key(stream, "biofilmed", p.biofilmed);
  scan_real_key(stream, "phi", p.phi);
  scan_real_key(stream, "delta", p.delta);
  scan_real_key(stream, "gamma", p.gamma);
  scan_real_key(stream, "cost", p.cost);
  scan_real_key(stream, "adult_prop", p.adult_prop);
  scan_real_key(stream, "biofilm_prop", p.biofilm_prop);
  scan_real_key(stream, "meanx", p.meanx);
  scan_real_key(stream, "stdx", p.stdx);
  scan_int_key(stream, "simulate", p.simulate);
  scan_int_key(stream, "immortal", p.immortal);
  scan_int_key(stream, "fitmodel", p.fitmodel);
  scan_int_key(stream, "real_N", p.real_N);
}

void read_parameters(const char* path, ModelParameters& parameters) {
  std::FILE* stream = open_or_exit(path, "r");
  read_parameter_stream(stream, parameters);
  std::fclose(stream);
}

}  // namespace settle
