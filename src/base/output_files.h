#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace settle {

/// An output file of a run; no stream until it is opened.
struct OutputFile {
  std::string name;
  std::FILE* stream = nullptr;
};

/// True when both paths name one existing regular file.
bool same_existing_file(const std::string& a, const std::string& b);

/// Opens the outputs for writing (created or emptied), in order. False, after one line on `err`
/// and with none left open, when one cannot be created, is one of the `inputs` (found before any
/// output is emptied, so no input is lost), or is the same file as an earlier output.
bool open_outputs(std::span<OutputFile> files, std::span<const std::string> inputs, std::FILE* err);

/// Closes the open outputs; false, after "Cannot write %s.\n" on `err` for each, when one was
/// not written in full.
bool close_outputs(std::span<OutputFile> files, std::FILE* err);

}  // namespace settle
