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
/// temporary file beside its target, named "<target>.settle-tmp-<pid>" (the target's name cut
/// short where the whole would be longer than a name may be); anything else (a device, a
/// pipe) is opened directly. False, after one line on `err` and with no output touched and none
/// left open, when one cannot be created or written, is one of the `inputs`, or is the same file as
/// an earlier output; every check is made before the first file is created.
bool open_outputs(std::span<OutputFile> files, std::span<const std::string> inputs, std::FILE* err);

/// Closes the open outputs and removes their temporaries: a run that fails part way leaves every
/// target as it was.
void discard_outputs(std::span<OutputFile> files);

/// Closes the open outputs; when every one was written in full and every temporary can still be
/// renamed onto its target (it is there, the target is no folder, its folder may be written),
/// renames each, in order, with the interruption signals held so the outputs appear together.
/// Otherwise "Cannot write %s.\n" on `err` for each that was not written and for the first that
/// cannot be renamed, the temporaries are removed and every target is left as it was; false then.
/// A rename that fails all the same, after others were made, is reported as "Cannot write %s;
/// already replaced by this run: A, B.\n"; the later temporaries are removed.
bool close_outputs(std::span<OutputFile> files, std::FILE* err);

}  // namespace settle
