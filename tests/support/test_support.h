#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/parameters.h"

namespace settle::testing {

/// A temporary stream holding `text`, positioned at its start.
std::FILE* stream_with(const std::string& text);

/// Everything written to `stream` so far.
std::string contents_of(std::FILE* stream);

/// The whole content of a file, or "<missing>" when it cannot be read.
std::string read_file(const std::string& path);

/// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

/// Writes `text` to a file.
void write_file(const std::string& path, const std::string& text);

/// Parameters read from the text of a parameter file.
ModelParameters parameters_from(const std::string& text);

/// The twenty fields in key order, for comparing whole parameter sets.
std::vector<double> parameter_fields(const ModelParameters& parameters);

/// A name that a parameterised test may carry: letters and digits of `name`, every other
/// character as '_'.
std::string identifier_of(const char* name);

/// A fresh empty folder under the temporary folder ($TMPDIR, else /tmp); it and everything in it
/// are removed when the test that made it ends.
std::string make_temp_folder();

}  // namespace settle::testing
