#include "base/parameters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/parameter_keys.h"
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

KeyScan scan_real_key(std::FILE* stream, const char* key, double& field) {
  std::string value_text;
  if (!scan_key(stream, key, value_text)) return KeyScan::NOT_FOUND;
  std::size_t position = 0;
  double value = 0.0;
  bool number = parse_decimal_real(value_text, position, value);
  field = number ? value : 0.0;
  return number ? KeyScan::READ : KeyScan::NO_NUMBER;
}

KeyScan scan_int_key(std::FILE* stream, const char* key, int& field) {
  std::string value_text;
  if (!scan_key(stream, key, value_text)) return KeyScan::NOT_FOUND;
  std::size_t position = 0;
  return parse_decimal_int(value_text, position, field) ? KeyScan::READ : KeyScan::NO_NUMBER;
}

ParameterReading read_parameter_stream(std::FILE* stream, ModelParameters& parameters) {
  ParameterReading reading;
  for (int k = 0; k < NKEYS; ++k) {
    const ParameterKey& key = PARAMETER_KEYS[k];
    reading.keys[k] = key.kind == KeyKind::REAL
                          ? scan_real_key(stream, key.name, parameters.*key.real_field)
                          : scan_int_key(stream, key.name, parameters.*key.integer_field);
  }
  return reading;
}

ParameterReading read_parameters(const char* path, ModelParameters& parameters) {
  std::FILE* stream = open_input(path, "r");
  if (stream == nullptr) {
    ParameterReading unread;
    unread.failure = Failure{FailureKind::CANNOT_OPEN, path};
    return unread;
  }
  ParameterReading reading = read_parameter_stream(stream, parameters);
  std::fclose(stream);
  return reading;
}

void write_parameter_warnings(std::FILE* err, const char* path, const ParameterReading& reading,
                              const ModelParameters& parameters) {
  for (int k = 0; k < NKEYS; ++k) {
    const ParameterKey& key = PARAMETER_KEYS[k];
    if (reading.keys[k] == KeyScan::NO_NUMBER) {
      if (key.kind == KeyKind::REAL) {
        std::fprintf(err, "Warning: '%s' in %s has no number after it; it reads as 0.\n", key.name,
                     path);
      } else {
        std::fprintf(err,
                     "Warning: '%s' in %s has no whole number after it; it keeps its value %d.\n",
                     key.name, path, parameters.*key.integer_field);
      }
    }
    if (reading.keys[k] != KeyScan::NOT_FOUND) continue;
    // The scans share one forward stream: once a key is missing, the stream has ended.
    const int after = NKEYS - 1 - k;
    if (after == 0) {
      std::fprintf(err, "Warning: key '%s' not found in %s; it keeps its default.\n", key.name,
                   path);
    } else {
      std::fprintf(err,
                   "Warning: key '%s' not found in %s; it and the %d keys after it keep their "
                   "defaults.\n",
                   key.name, path, after);
    }
    return;
  }
}

}  // namespace settle
