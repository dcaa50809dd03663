#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace settle {

/// Reads one character, dropping every carriage return, so both line-end conventions read alike.
int read_text_char(std::FILE* stream);

/// Reads at most `limit` characters, stopping after a newline; returns false when none was read.
bool read_limited_line(std::FILE* stream, std::size_t limit, std::string& line);

/// True when `text` begins with the UTF-8 byte-order mark that some editors write at the start of
/// a file (the bytes EF BB BF, which show as nothing).
bool starts_with_byte_order_mark(const std::string& text);

/// Drops a byte-order mark at the start of `text`.
void drop_byte_order_mark(std::string& text);

/// Length of the longest beginning of `text` (from `start`) that is a plain decimal real
/// (optional sign, digits with an optional point, optional exponent); 0 when none.
std::size_t decimal_real_length(const std::string& text, std::size_t start);

/// Skips white space, then converts the longest decimal real; false (value untouched) when none.
bool parse_decimal_real(const std::string& text, std::size_t& position, double& value);

/// As parse_decimal_real, converting straight to single precision.
bool parse_decimal_float(const std::string& text, std::size_t& position, float& value);

/// Skips white space, then converts an optional sign and decimal digits, saturating at the
/// 32-bit range; false (value untouched) when no digit is read.
bool parse_decimal_int(const std::string& text, std::size_t& position, int& value);

}  // namespace settle
