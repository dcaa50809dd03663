/*
 * Runs the settle binary for tests in two ways. run_binary goes through the shell and blocks until
 * the end, then reads the captured output. spawn_binary forks and executes directly, with each
 * standard stream connected as asked, and returns at once; the caller then passes the same
 * SpawnedRun to poll_ending or wait_for_end, which reap the process and store its ending.
 */
#include "support/binary_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/test_support.h"

namespace settle::testing {

BinaryRun run_binary(const std::string& folder, const std::string& arguments,
                     const std::string& prefix) {
  // The folder stands in single quotes, so its path must not contain one; prefix and arguments are
  // left for the shell to parse. If cd fails, the binary does not run.
  std::string command = "cd '" + folder + "' && " + prefix + "'" SETTLE_BINARY "' " + arguments +
                        " < /dev/null > .stdout 2> .stderr";
  int raw = std::system(command.c_str());
  BinaryRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(folder + "/.stdout");
  run.err = read_file(folder + "/.stderr");
  return run;
}

namespace {

// Splits at spaces only and knows no quoting; repeated spaces give no empty words, as end equals
// start there.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Everything the child needs, made before fork: between fork and exec only async-signal-safe
// calls are allowed, so nothing is allocated there.
struct ChildPlan {
  std::vector<std::string> words;
  // Points into the strings of words, so words must not change once this is filled.
  std::vector<char*> argv;
  std::string folder;
  std::string out_path;
  std::string err_path;
  int input_pipe = -1;   // reading end of a HELD_PIPE
  int output_pipe = -1;  // writing end of a READERLESS_PIPE
};

int open_for(int descriptor, Connection connection, const ChildPlan& plan) {
  int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
  switch (connection) {
    case Connection::NULL_DEVICE:
      return open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    case Connection::FOLDER_FILE:
      if (descriptor == 0) return open("/dev/null", O_RDONLY);
      return open((descriptor == 1 ? plan.out_path : plan.err_path).c_str(), write_flags, 0644);
    case Connection::HELD_PIPE:
      return plan.input_pipe;
    case Connection::READERLESS_PIPE:
      return plan.output_pipe;
    case Connection::FULL_DEVICE:
      return open("/dev/full", O_WRONLY);
    case Connection::CLOSED:
      break;
  }
  return -1;
}

// Runs in the child and never returns. A failed setup or exec shows up in the parent as exit
// status 127.
[[noreturn]] void become_binary(const Streams& streams, const ChildPlan& plan) {
  if (chdir(plan.folder.c_str()) != 0) _exit(127);
  const Connection connections[3] = {streams.in, streams.out, streams.err};
  // The test process has 0, 1 and 2 open, so every source is above them and no dup2 below
  // overwrites a source still to be used.
  int sources[3];
  for (int d = 0; d < 3; ++d) {
    sources[d] = open_for(d, connections[d], plan);
    // For CLOSED, -1 is the expected answer and not a failure.
    if (connections[d] != Connection::CLOSED && sources[d] < 0) _exit(127);
  }
  // dup2 leaves close-on-exec off on the copy, so a pipe end made with O_CLOEXEC reaches the
  // binary as its standard stream.
  for (int d = 0; d < 3; ++d) {
    if (sources[d] >= 0) dup2(sources[d], d);
  }
  for (int d = 0; d < 3; ++d) {
    if (sources[d] > 2) close(sources[d]);
    if (connections[d] == Connection::CLOSED) close(d);
  }
  // Ignored signals and the signal mask survive exec, so both are reset here; otherwise the binary
  // would inherit the test runner's.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // No PATH search is done: the first word has to be a path.
  execv(plan.argv[0], plan.argv.data());
  _exit(127);
}

}  // namespace

SpawnedRun spawn_binary(const std::string& folder, const std::string& arguments,
                        const Streams& streams, const std::vector<std::string>& prefix) {
  ChildPlan plan;
  plan.words = prefix;
  plan.words.push_back(SETTLE_BINARY);
  for (std::string& word : words_of(arguments)) plan.words.push_back(word);
  for (std::string& word : plan.words) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
  plan.folder = folder;
  plan.out_path = folder + "/.stdout";
  plan.err_path = folder + "/.stderr";
  SpawnedRun run;
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  // Without O_CLOEXEC the binary would inherit the writing end of its own input and never see end
  // of file.
  if (streams.in == Connection::HELD_PIPE && pipe2(input, O_CLOEXEC) != 0) return run;
  if (streams.out == Connection::READERLESS_PIPE) {
    if (pipe2(output, O_CLOEXEC) != 0) return run;
    close(output[0]);  // before the fork, so that no reader is left anywhere
  }
  plan.input_pipe = input[0];
  plan.output_pipe = output[1];
  run.pid = fork();
  if (run.pid == 0) become_binary(streams, plan);
  // The child has its own copies of these ends; the parent keeps only the writing end of the
  // input.
  if (input[0] >= 0) close(input[0]);
  if (output[1] >= 0) close(output[1]);
  run.held_input = input[1];
  if (run.pid < 0 && run.held_input >= 0) close(run.held_input);
  return run;
}

namespace {

void record_ending(SpawnedRun& run, int raw, bool ended) {
  run.ending.ended = ended;
  run.ending.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.ending.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  // Marks the run as reaped, so that later calls return the stored ending and do not wait on a pid
  // the system may have reused.
  run.pid = -1;
  if (run.held_input >= 0) close(run.held_input);
  run.held_input = -1;
}

}  // namespace

Ending poll_ending(SpawnedRun& run) {
  int raw = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running.
  if (run.pid > 0 && waitpid(run.pid, &raw, WNOHANG) == run.pid) record_ending(run, raw, true);
  return run.ending;
}

Ending wait_for_end(SpawnedRun& run, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Polls before looking at the clock, so a run that has already ended is reaped normally even
  // with 0 seconds.
  while (run.pid > 0 && !poll_ending(run).ended) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(run.pid, SIGKILL);
      int raw = 0;
      // Blocks only briefly after SIGKILL and leaves no zombie.
      waitpid(run.pid, &raw, 0);
      record_ending(run, raw, false);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return run.ending;
}

std::string golden_path(const std::string& name) {
  return std::string(SETTLE_SOURCE_DIR) + "/tests/golden/" + name;
}

}  // namespace settle::testing
