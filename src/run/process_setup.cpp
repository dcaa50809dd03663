#include "run/process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/temporary_files.h"

namespace settle {

namespace {

// All four signals are held while it runs, so a second one (a double Ctrl-C, or a signal sent to
// the process and to its group) cannot end the process before the files are gone.
void remove_files_and_resignal(int signal_number) {
  remove_registered_temporary_files();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  // The signal is delivered here, with its default action: the process ends with its own status.
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  _exit(128 + signal_number);
}

}  // namespace

void remove_temporary_files_on_interruption() {
  const sigset_t handled = interruption_signals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&handled, signal_number) != 1) continue;
    struct sigaction current {};
    // A signal ignored at start (nohup, a background job) is the caller's choice.
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_files_and_resignal;
    action.sa_mask = handled;
    sigaction(signal_number, &action, nullptr);
  }
  std::atexit(remove_registered_temporary_files);
}

void fail_writes_beyond_the_file_size_limit() {
  signal(SIGXFSZ, SIG_IGN);
}

void open_closed_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so open() gives this very number.
    int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
}

}  // namespace settle
