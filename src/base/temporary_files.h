#pragma once

#include <signal.h>

#include <string>

namespace settle {

/// Most temporary files that can be registered at once; a run has a handful of outputs.
constexpr int MAX_TEMPORARY_FILES = 16;

/// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE first remove every registered temporary file and then
/// end the process with that signal, as it would have ended without the handler; a signal that was
/// ignored at start stays ignored. Files still registered at exit() are removed as well.
void remove_temporary_files_on_interruption();

/// Adds a temporary file to the table the handler removes; its slot, or -1 when the table is full
/// or the path too long for a slot.
int register_temporary_file(const std::string& path);

/// Takes a slot out of the table; the file itself is left as it is.
void forget_temporary_file(int slot);

/// Holds back the four signals until release_signals, so that a file and its slot in the table,
/// or a group of renames, are made whole; `previous` keeps the mask to restore.
void hold_signals(sigset_t& previous);

/// Restores the mask saved by hold_signals; a signal that came meanwhile is delivered now.
void release_signals(const sigset_t& previous);

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the run
/// opens later can take its number.
void open_closed_standard_descriptors();

}  // namespace settle
