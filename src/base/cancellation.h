#pragma once

#include <atomic>

namespace settle {

/// Lets the caller of a long computation (a fit, its profiles) stop it part way. The host decides
/// what a stop request is: the command line never asks, R asks whether the user pressed Ctrl-C.
class Cancellation {
 public:
  virtual ~Cancellation() = default;
  /// True once the computation should stop. Called only on the thread that started the
  /// computation, so it may ask the host (R's interrupt check is not thread-safe); worker threads
  /// read the flag that the starting thread raises from it.
  virtual bool poll() = 0;
};

/// The flag the starting thread raises when `poll` says stop, and that every worker reads at each
/// evaluation; once raised it stays raised.
class StopFlag {
 public:
  void raise() { raised_.store(true, std::memory_order_relaxed); }
  bool raised() const { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

}  // namespace settle
