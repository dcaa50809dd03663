/*
 * Turns the characters of a stream into lines, and the text of a line into numbers. The readers
 * drop carriage returns as they go, so a string they fill holds none. The parsers work on a string
 * and a position the caller keeps, moving it just past a converted number and leaving it alone on
 * failure, so calls can be chained along one line. Reals are measured first and then handed to the
 * library, while integers are accumulated digit by digit.
 */
#include "base/text_input.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace settle {

int read_text_char(std::FILE* stream) {
  int c = std::fgetc(stream);
  while (c == '\r') c = std::fgetc(stream);
  return c;
}

bool read_limited_line(std::FILE* stream, std::size_t limit, std::string& line) {
  line.clear();
  // The limit counts kept characters, newline included, so the rest of a longer line comes with
  // the next call. A last line without a newline still counts as read.
  while (line.size() < limit) {
    int c = read_text_char(stream);
    if (c == EOF) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

bool starts_with_byte_order_mark(const std::string& text) {
  return text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

void drop_byte_order_mark(std::string& text) {
  if (starts_with_byte_order_mark(text)) text.erase(0, 3);
}

namespace {

// A NUL ends the text as it would end a C string read from the same file.
char char_at(const std::string& text, std::size_t i) {
  // An index past the end gives NUL, which is no digit, blank or sign, so the scanning loops need
  // no length check.
  return i < text.size() ? text[i] : '\0';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_blank(char c) {
  // The cast matters because isspace is undefined for negative values other than EOF, which a
  // plain char above 127 may be.
  return c != '\0' && std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::size_t skip_digits(const std::string& text, std::size_t i) {
  while (is_digit(char_at(text, i))) ++i;
  return i;
}

std::size_t skip_blanks(const std::string& text, std::size_t i) {
  while (is_blank(char_at(text, i))) ++i;
  return i;
}

std::size_t skip_sign(const std::string& text, std::size_t i) {
  char c = char_at(text, i);
  return (c == '+' || c == '-') ? i + 1 : i;
}

}  // namespace

std::size_t decimal_real_length(const std::string& text, std::size_t start) {
  std::size_t i = skip_sign(text, start);
  std::size_t digits_begin = i;
  i = skip_digits(text, i);
  std::size_t mantissa_digits = i - digits_begin;
  if (char_at(text, i) == '.') {
    std::size_t fraction_begin = i + 1;
    std::size_t fraction_end = skip_digits(text, fraction_begin);
    mantissa_digits += fraction_end - fraction_begin;
    i = fraction_end;
  }
  // Digits on either side of the point are enough: "5." has length 2 and ".5" too, but "." or "+"
  // gives 0.
  if (mantissa_digits == 0) return 0;
  char e = char_at(text, i);
  if (e == 'e' || e == 'E') {
    std::size_t exponent_digits = skip_sign(text, i + 1);
    std::size_t exponent_end = skip_digits(text, exponent_digits);
    // An exponent marker without digits is not part of the number.
    if (exponent_end > exponent_digits) i = exponent_end;
  }
  return i - start;
}

namespace {

// The text handed on is a validated plain decimal number, so the library conversion cannot take
// any of its other forms (inf, nan, hexadecimal) and rounds it correctly; out of range gives +-inf.
template <class Real, class Convert>
bool parse_decimal(const std::string& text, std::size_t& position, Real& value, Convert convert) {
  std::size_t start = skip_blanks(text, position);
  std::size_t length = decimal_real_length(text, start);
  if (length == 0) return false;
  std::string number = text.substr(start, length);
  value = convert(number.c_str(), nullptr);
  position = start + length;
  return true;
}

}  // namespace

bool parse_decimal_real(const std::string& text, std::size_t& position, double& value) {
  return parse_decimal(text, position, value, std::strtod);
}

bool parse_decimal_float(const std::string& text, std::size_t& position, float& value) {
  return parse_decimal(text, position, value, std::strtof);
}

bool parse_decimal_int(const std::string& text, std::size_t& position, int& value) {
  std::size_t start = skip_blanks(text, position);
  std::size_t i = skip_sign(text, start);
  bool negative = char_at(text, start) == '-';
  if (!is_digit(char_at(text, i))) return false;
  // One above the largest int is the magnitude of the smallest, so -2147483648 converts exactly.
  constexpr std::int64_t LIMIT = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; is_digit(char_at(text, i)); ++i) {
    magnitude = magnitude * 10 + (char_at(text, i) - '0');
    // Clamping after each digit keeps the next multiplication far inside 64 bits, while the loop
    // still consumes the whole run of digits.
    if (magnitude > LIMIT) magnitude = LIMIT;
  }
  std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > std::numeric_limits<int>::max())
    signed_value = std::numeric_limits<int>::max();
  value = static_cast<int>(signed_value);
  position = i;
  return true;
}

}  // namespace settle
