#include "base/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace settle {

namespace {

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t SLOT_PATH_SIZE = 4096;

// The handler can reach only static storage and may call only async-signal-safe functions, so the
// table is a fixed array of paths; a slot's path is complete before its flag is set.
struct TemporarySlot {
  char path[SLOT_PATH_SIZE];
  volatile sig_atomic_t in_use;
};

TemporarySlot temporary_slots[MAX_TEMPORARY_FILES];

void remove_registered_files() {
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.in_use != 0) unlink(slot.path);
  }
}

sigset_t handled_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : HANDLED_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

// All four signals are held while it runs, so a second one (a double Ctrl-C, or a signal sent to
// the process and to its group) cannot end the process before the files are gone.
void remove_files_and_resignal(int signal_number) {
  remove_registered_files();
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
  for (int signal_number : HANDLED_SIGNALS) {
    struct sigaction current {};
    // A signal ignored at start (nohup, a background job) is the caller's choice.
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_files_and_resignal;
    action.sa_mask = handled_signal_set();
    sigaction(signal_number, &action, nullptr);
  }
  std::atexit(remove_registered_files);
}

int register_temporary_file(const std::string& path) {
  if (path.size() >= SLOT_PATH_SIZE) return -1;
  for (int i = 0; i < MAX_TEMPORARY_FILES; ++i) {
    TemporarySlot& slot = temporary_slots[i];
    if (slot.in_use != 0) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.in_use = 1;
    return i;
  }
  return -1;
}

void forget_temporary_file(int slot) {
  if (slot >= 0 && slot < MAX_TEMPORARY_FILES) temporary_slots[slot].in_use = 0;
}

void hold_signals(sigset_t& previous) {
  sigset_t set = handled_signal_set();
  sigprocmask(SIG_BLOCK, &set, &previous);
}

void release_signals(const sigset_t& previous) {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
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
