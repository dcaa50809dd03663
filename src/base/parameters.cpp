#include "base/parameters.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/parameter_keys.h"
#include "base/text_input.h"

namespace settle {

std::FILE* open_input(const char* path, const char* mode) {
  std::FILE* stream = std::fopen(path, mode);
  if (stream == nullptr) return nullptr;
  // A folder cannot be read, and a device such as /dev/zero never ends: neither is a file of
  // values.
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode) || S_ISCHR(info.st_mode) ||
      S_ISBLK(info.st_mode)) {
    std::fclose(stream);
    return nullptr;
  }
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

void read_parameter_stream(std::FILE* stream, ModelParameters& parameters) {
  for (const ParameterKey& key : PARAMETER_KEYS) {
    if (key.kind == KeyKind::REAL) {
      scan_real_key(stream, key.name, parameters.*key.real_field);
    } else {
      scan_int_key(stream, key.name, parameters.*key.integer_field);
    }
  }
}

void read_parameters(const char* path, ModelParameters& parameters) {
  std::FILE* stream = open_or_exit(path, "r");
  read_parameter_stream(stream, parameters);
  std::fclose(stream);
}

}  // namespace settle
