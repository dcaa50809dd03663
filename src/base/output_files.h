#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace settle {

/// An output file of a run; no stream until it is opened.
struct OutputFile {
  std::string name;
  std::FILE* stream = nullptr;
  std::string target{};     // the file `name` leads to through any symbolic links
  std::string temporary{};  // written in place of `target` until the run completes; empty when the
                            // output is written directly (a device or a pipe)
  int slot = -1;            // the temporary's slot in the table of files removed on interruption
};

/// True when both paths name one existing regular file.
bool same_existing_file(const std::string& a, const std::string& b);

/// Opens the outputs for writing, in order. A regular file (existing or new) is written to a
/// temporary file beside its target, named "<target>.settle-tmp-<pid>"; anything else (a device, a
/// pipe) is opened directly. False, after one line on `err` and with no output touched and none
/// left open, when one cannot be created or written, is one of the `inputs`, or is the same file as
/// an earlier output; every check is made before the first file is created.
bool open_outputs(std::span<OutputFile> files, std::span<const std::string> inputs, std::FILE* err);

/// Closes the open outputs and removes their temporaries: a run that fails part way leaves every
/// target as it was.
void discard_outputs(std::span<OutputFile> files);

/// Closes the open outputs; when every one was written in full, renames each temporary onto its
/// target, in order, with the interruption signals held so the outputs appear together. Otherwise
/// "Cannot write %s.\n" on `err` for each that was not, the temporaries are removed and every
/// target is left as it was; false then.
bool close_outputs(std::span<OutputFile> files, std::FILE* err);

}  // namespace settle
