#pragma once

namespace settle {

// What the program does to its own process before a run; a library host (R) does none of it.

/// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE first remove every registered temporary file and then
/// end the process with that signal, as it would have ended without the handler; a signal that was
/// ignored at start stays ignored. Files still registered at exit() are removed as well.
void remove_temporary_files_on_interruption();

/// Ignores SIGXFSZ, so that a write beyond the file-size limit (ulimit -f) fails like a write to a
/// full disk, and is reported as one, instead of killing the run and leaving its temporaries.
void fail_writes_beyond_the_file_size_limit();

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the run
/// opens later can take its number.
void open_closed_standard_descriptors();

}  // namespace settle
