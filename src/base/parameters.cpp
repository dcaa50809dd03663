#include "base/parameters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstring>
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

// The parameter file as the scan reads it: characters with carriage returns dropped. A scan start
// is where the scan begins to compare a line with the key.
struct StreamSource {
  std::FILE* stream;
  int get() { return read_text_char(stream); }
  void scan_start() {}
};

// The same text held in memory, for reading it again to find out where a key was missed. It keeps
// the offset of the latest scan start, and the one in force when the scan reaches `watched`.
struct TextSource {
  const std::string& text;
  std::size_t position = 0;
  std::size_t latest_start = 0;
  std::size_t watched = std::string::npos;
  std::size_t start_at_watched = std::string::npos;

  int get() {
    if (position == watched) start_at_watched = latest_start;
    if (position >= text.size()) return EOF;
    return static_cast<unsigned char>(text[position++]);
  }
  void scan_start() { latest_start = position; }
};

// Reads at most `limit` characters, stopping after a newline.
template <class Source>
void read_rest_of_line(Source& source, std::size_t limit, std::string& line) {
  line.clear();
  while (line.size() < limit) {
    int c = source.get();
    if (c == EOF) return;
    line.push_back(static_cast<char>(c));
    if (c == '\n') return;
  }
}

// Finds the key at a line start and leaves its value text in `value_text`; false when the source
// ends first. Each mismatch consumes the differing character, then the rest of its line.
template <class Source>
bool scan_key(Source& source, const char* key, std::string& value_text) {
  std::string discarded;
  const char* match = key;
  source.scan_start();
  while (true) {
    int c = source.get();
    if (c != EOF && c == static_cast<unsigned char>(*match)) {
      ++match;
      if (*match == '\0') {
        read_rest_of_line(source, KEY_LINE_LIMIT, value_text);
        return true;
      }
      continue;
    }
    if (c == EOF) return false;
    read_rest_of_line(source, KEY_LINE_LIMIT, discarded);
    match = key;
    source.scan_start();
  }
}

bool is_digit_at(const std::string& text, std::size_t i) {
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// The number that starts at `start` and ends at `end` as written, with the comma and digits after
// it (for an integer, every further group of them too); empty when no comma and digit follow.
std::string comma_number_at(const std::string& text, std::size_t start, std::size_t end,
                            bool integer) {
  if (end >= text.size() || text[end] != ',' || !is_digit_at(text, end + 1)) return "";
  std::size_t i = end;
  do {
    i += 1;
    while (is_digit_at(text, i)) ++i;
  } while (integer && i < text.size() && text[i] == ',' && is_digit_at(text, i + 1));
  return text.substr(start, i - start);
}

std::size_t number_start(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  return i;
}

template <class Source>
KeyScan scan_real(Source& source, const char* key, double& field, std::string* comma_number) {
  std::string value_text;
  if (comma_number != nullptr) comma_number->clear();
  if (!scan_key(source, key, value_text)) return KeyScan::NOT_FOUND;
  std::size_t position = 0;
  double value = 0.0;
  bool number = parse_decimal_real(value_text, position, value);
  field = number ? value : 0.0;
  if (number && comma_number != nullptr) {
    *comma_number = comma_number_at(value_text, number_start(value_text), position, false);
  }
  return number ? KeyScan::READ : KeyScan::NO_NUMBER;
}

template <class Source>
KeyScan scan_int(Source& source, const char* key, int& field, std::string* comma_number) {
  std::string value_text;
  if (comma_number != nullptr) comma_number->clear();
  if (!scan_key(source, key, value_text)) return KeyScan::NOT_FOUND;
  std::size_t position = 0;
  bool number = parse_decimal_int(value_text, position, field);
  if (number && comma_number != nullptr) {
    *comma_number = comma_number_at(value_text, number_start(value_text), position, true);
  }
  return number ? KeyScan::READ : KeyScan::NO_NUMBER;
}

template <class Source>
KeyScan scan_table_key(Source& source, int k, ModelParameters& parameters,
                       std::string* comma_number) {
  const ParameterKey& key = PARAMETER_KEYS[k];
  return key.kind == KeyKind::REAL
             ? scan_real(source, key.name, parameters.*key.real_field, comma_number)
             : scan_int(source, key.name, parameters.*key.integer_field, comma_number);
}

struct LineStart {
  std::size_t offset = 0;
  int number = 0;  // 1-based
};

// The start of the line that holds `offset`.
LineStart line_holding(const std::string& text, std::size_t offset) {
  LineStart line{0, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    line.offset = i + 1;
    ++line.number;
  }
  return line;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// True when the line at `offset` holds `key` after optional blanks, followed by a blank or its end;
// `indented` says whether blanks stand before it.
bool key_stands_at(const std::string& text, std::size_t offset, const char* key, bool& indented) {
  std::size_t i = offset;
  while (i < text.size() && is_blank(text[i])) ++i;
  indented = i > offset;
  std::size_t length = std::strlen(key);
  if (text.compare(i, length, key) != 0) return false;
  std::size_t after = i + length;
  return after >= text.size() || is_blank(text[after]) || text[after] == '\n';
}

// The first line at or after `from` where the key stands; number 0 when there is none.
LineStart find_key_line(const std::string& text, LineStart from, const char* key, bool& indented) {
  LineStart line = from;
  while (line.offset <= text.size()) {
    if (key_stands_at(text, line.offset, key, indented)) return line;
    std::size_t end = text.find('\n', line.offset);
    if (end == std::string::npos) break;
    line = {end + 1, line.number + 1};
  }
  return {0, 0};
}

std::string line_at(const std::string& text, std::size_t offset) {
  std::size_t end = text.find('\n', offset);
  return text.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

}  // namespace

MissedKeyPlace find_missed_key(const std::string& text, int missing) {
  // The mark shows as nothing in an editor, so the key seems to start its line.
  bool indented = false;
  if (missing == 0 && starts_with_byte_order_mark(text) &&
      key_stands_at(text, 3, PARAMETER_KEYS[0].name, indented) && !indented) {
    return {MissedKey::AFTER_BYTE_ORDER_MARK, 1, 0, ""};
  }
  // The scans of the keys before it, as the reader ran them.
  TextSource source{text};
  ModelParameters scratch;
  for (int k = 0; k < missing; ++k) {
    if (scan_table_key(source, k, scratch, nullptr) == KeyScan::NOT_FOUND) return {};
  }
  const int last_read_line = missing > 0 ? line_holding(text, source.latest_start).number : 0;
  const char* key = PARAMETER_KEYS[missing].name;

  // The key on a line the scan went through; else where it stands before the scan began.
  LineStart first_scanned{0, 1};
  if (missing > 0) {
    std::size_t end = text.find('\n', source.latest_start);
    first_scanned =
        end == std::string::npos ? LineStart{0, 0} : LineStart{end + 1, last_read_line + 1};
  }
  LineStart line{0, 0};
  if (first_scanned.number > 0) line = find_key_line(text, first_scanned, key, indented);
  if (line.number == 0) {
    line = find_key_line(text, {0, 1}, key, indented);
    if (line.number == 0) return {};
    return {MissedKey::BEFORE_LAST_READ, line.number, last_read_line, ""};
  }
  if (indented) return {MissedKey::INDENTED, line.number, 0, ""};

  // Not indented and after the scan began: the line start was taken as the rest of the line
  // before, whose line end the scan read as the character that differs from the key.
  source.watched = line.offset;
  scan_table_key(source, missing, scratch, nullptr);
  if (line.offset == 0 || source.start_at_watched >= line.offset) return {};
  LineStart before = line_holding(text, line.offset - 1);
  if (source.start_at_watched < before.offset) return {};
  if (source.start_at_watched > before.offset) {
    return {MissedKey::AFTER_LONG_LINE, line.number, 0, ""};
  }
  std::string line_before = line_at(text, before.offset);
  if (line_before.empty()) return {MissedKey::AFTER_EMPTY_LINE, line.number, 0, ""};
  return {MissedKey::AFTER_KEY_START, line.number, 0, line_before};
}

KeyScan scan_real_key(std::FILE* stream, const char* key, double& field,
                      std::string* comma_number) {
  StreamSource source{stream};
  return scan_real(source, key, field, comma_number);
}

KeyScan scan_int_key(std::FILE* stream, const char* key, int& field, std::string* comma_number) {
  StreamSource source{stream};
  return scan_int(source, key, field, comma_number);
}

namespace {

// The whole text of a stream that can be read again from its start, carriage returns dropped;
// false for a stream that cannot, or one longer than the limit. The stream is left at its end.
bool read_again(std::FILE* stream, std::string& text) {
  long size = std::ftell(stream);
  bool readable =
      size >= 0 && size <= MISSED_KEY_TEXT_LIMIT && std::fseek(stream, 0, SEEK_SET) == 0;
  if (readable) {
    for (int c = read_text_char(stream); c != EOF; c = read_text_char(stream)) {
      text.push_back(static_cast<char>(c));
    }
  }
  std::fseek(stream, 0, SEEK_END);
  return readable;
}

}  // namespace

ParameterReading read_parameter_stream(std::FILE* stream, ModelParameters& parameters) {
  ParameterReading reading;
  StreamSource source{stream};
  for (int k = 0; k < NKEYS; ++k) {
    reading.keys[k] = scan_table_key(source, k, parameters, &reading.comma_numbers[k]);
    if (reading.keys[k] != KeyScan::NOT_FOUND) continue;
    std::string text;
    if (read_again(stream, text)) reading.missed = find_missed_key(text, k);
    // Once a key is missing the stream has ended, and every later scan finds nothing.
    for (int later = k + 1; later < NKEYS; ++later) {
      reading.keys[later] = scan_table_key(source, later, parameters, nullptr);
    }
    break;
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

namespace {

void write_comma_warning(std::FILE* err, const char* path, const ParameterKey& key,
                         const std::string& written, const ModelParameters& parameters) {
  std::string advice;
  if (key.kind == KeyKind::INTEGER) {
    for (char c : written) {
      if (c != ',') advice.push_back(c);
    }
  } else if (written.find_first_of(".eE") == std::string::npos) {
    advice = written;
    advice[advice.find(',')] = '.';
  }
  if (key.kind == KeyKind::REAL) {
    std::fprintf(err, "Warning: '%s' in %s reads as %g from '%s'; the number stops at the comma",
                 key.name, path, parameters.*key.real_field, written.c_str());
  } else {
    std::fprintf(err, "Warning: '%s' in %s reads as %d from '%s'; the number stops at the comma",
                 key.name, path, parameters.*key.integer_field, written.c_str());
  }
  // A number with a point or an exponent before its comma has no one obvious meaning.
  if (advice.empty()) {
    std::fputs(".\n", err);
  } else {
    std::fprintf(err, " (write %s).\n", advice.c_str());
  }
}

void write_missed_key_line(std::FILE* err, int k, const MissedKeyPlace& place) {
  const char* name = PARAMETER_KEYS[k].name;
  const int line = place.line;
  switch (place.why) {
    case MissedKey::NOWHERE:
      return;
    case MissedKey::INDENTED:
      std::fprintf(err, "  '%s' stands on line %d, indented: a key must start its line.\n", name,
                   line);
      return;
    case MissedKey::BEFORE_LAST_READ:
      std::fprintf(err,
                   "  '%s' stands on line %d, before '%s' (line %d), the last key read: keys must "
                   "come in the order of the table.\n",
                   name, line, PARAMETER_KEYS[k - 1].name, place.last_read_line);
      return;
    case MissedKey::AFTER_LONG_LINE:
      std::fprintf(err,
                   "  '%s' stands on line %d, inside a line longer than %d characters, which the "
                   "reader took as the rest of line %d.\n",
                   name, line, KEY_LINE_LIMIT, line - 1);
      return;
    case MissedKey::AFTER_EMPTY_LINE:
      std::fprintf(
          err,
          "  '%s' stands on line %d, right after an empty line: the reader took line %d as "
          "the rest of line %d, so a key must not follow an empty line.\n",
          name, line, line, line - 1);
      return;
    case MissedKey::AFTER_BYTE_ORDER_MARK:
      std::fprintf(err,
                   "  '%s' stands on line 1 after a byte-order mark (the bytes EF BB BF, which "
                   "editors do not show): a key must start its line, so save the file without "
                   "the mark.\n",
                   name);
      return;
    case MissedKey::AFTER_KEY_START:
      std::fprintf(err,
                   "  '%s' stands on line %d, right after line %d ('%s'), which ends within the "
                   "key: the reader took line %d as the rest of line %d.\n",
                   name, line, line - 1, place.line_before.c_str(), line, line - 1);
      return;
  }
}

}  // namespace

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
    if (!reading.comma_numbers[k].empty()) {
      write_comma_warning(err, path, key, reading.comma_numbers[k], parameters);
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
    write_missed_key_line(err, k, reading.missed);
    return;
  }
}

namespace {

// Seventeen significant digits give back every double; an infinite value is written as a decimal
// number beyond the double range, which the parameter reader takes as infinite again.
void write_real(std::FILE* stream, double value) {
  if (std::isinf(value)) {
    std::fputs(value > 0 ? "1e999" : "-1e999", stream);
  } else {
    std::fprintf(stream, "%.17g", value);
  }
}

}  // namespace

void write_parameter_lines(std::FILE* stream, const ModelParameters& parameters) {
  for (const ParameterKey& key : PARAMETER_KEYS) {
    if (key.kind == KeyKind::REAL) {
      std::fprintf(stream, "%s ", key.name);
      write_real(stream, parameters.*key.real_field);
    } else {
      std::fprintf(stream, "%s %d", key.name, parameters.*key.integer_field);
    }
    std::fputc('\n', stream);
  }
}

}  // namespace settle
