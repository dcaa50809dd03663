#include "base/temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace settle {

namespace {

constexpr std::size_t SLOT_PATH_SIZE = 4096;

// The handler can reach only static storage and may call only async-signal-safe functions, so the
// table is a fixed array of paths; a slot's path is complete before its flag is set.
struct TemporarySlot {
  char path[SLOT_PATH_SIZE];
  volatile sig_atomic_t in_use;
};

TemporarySlot temporary_slots[MAX_TEMPORARY_FILES];

}  // namespace

sigset_t interruption_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, signal_number);
  return set;
}

void remove_registered_temporary_files() {
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.in_use != 0) unlink(slot.path);
  }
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
  sigset_t set = interruption_signals();
  sigprocmask(SIG_BLOCK, &set, &previous);
}

void release_signals(const sigset_t& previous) {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace settle
