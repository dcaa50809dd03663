#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace settle::testing {

/// What a run of the real settle binary left behind.
struct BinaryRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the settle binary in `folder` with `arguments` (already quoted for the shell) and standard
/// input from an empty file; `prefix` (environment settings, a wrapper) stands before the binary.
BinaryRun run_binary(const std::string& folder, const std::string& arguments,
                     const std::string& prefix = "");

/// How a standard stream of a spawned run is connected.
enum class Connection {
  NULL_DEVICE,      // /dev/null
  FOLDER_FILE,      // .stdout or .stderr in the run's folder (standard input: /dev/null)
  CLOSED,           // the descriptor is closed when the binary starts
  HELD_PIPE,        // standard input only: a pipe whose other end the test keeps open
  READERLESS_PIPE,  // standard output only: a pipe whose reading end is already closed
  FULL_DEVICE,      // /dev/full
};

struct Streams {
  Connection in = Connection::NULL_DEVICE;
  Connection out = Connection::FOLDER_FILE;
  Connection err = Connection::FOLDER_FILE;
};

/// How a spawned run ended.
struct Ending {
  bool ended = false;  // false: still going (or, after wait_for_end, killed for taking too long)
  int status = -1;     // the exit status, when it exited
  int signal = 0;      // the signal that ended it, when one did
};

/// A run of the settle binary going on beside the test.
struct SpawnedRun {
  pid_t pid = -1;
  int held_input = -1;  // the writing end of a HELD_PIPE, closed when the run is reaped
  Ending ending;        // filled in when it is reaped
};

/// Starts the settle binary in `folder` with `arguments` (words separated by single spaces), after
/// the words of `prefix` (a wrapper such as setpriv), with default signal actions and no signal
/// blocked; pid -1 when it cannot be started.
SpawnedRun spawn_binary(const std::string& folder, const std::string& arguments,
                        const Streams& streams, const std::vector<std::string>& prefix = {});

/// Reaps the run when it has ended; `ending.ended` says whether it has.
Ending poll_ending(SpawnedRun& run);

/// Waits up to `seconds` for the run to end; one still going then is killed with SIGKILL and
/// reaped, and its ending says not ended, so no test leaves a process behind.
Ending wait_for_end(SpawnedRun& run, double seconds);

/// Path of a file under tests/golden.
std::string golden_path(const std::string& name);

}  // namespace settle::testing
