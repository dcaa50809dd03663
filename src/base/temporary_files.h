#pragma once

#include <signal.h>

#include <string>

namespace settle {

/// Most temporary files that can be registered at once; a run has a handful of outputs.
constexpr int MAX_TEMPORARY_FILES = 16;

// The table of temporary files is the process's own: the program removes what it still holds when
// a signal or exit() ends it (run/process_setup.h); a host that ends in its own way (R) leaves the
// table alone, and every run removes its temporaries when it closes its outputs.

/// The four signals that remove the temporary files: SIGINT, SIGTERM, SIGHUP and SIGPIPE.
sigset_t interruption_signals();

/// Removes every registered temporary file; async-signal-safe.
void remove_registered_temporary_files();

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

}  // namespace settle
