#pragma once

#include <cstdio>
#include <exception>
#include <string>

namespace settle {

/// The few ways a run can fail that end it: the library hands them up as values and the host
/// decides what to do (the command line writes the message and ends with FAILURE_STATUS; R raises
/// an error with the same text).
enum class FailureKind {
  CANNOT_OPEN,  // an input file that cannot be opened; `subject` is its path as the user named it
  NUMERIC,      // storage that cannot be had; `subject` says which
};

struct Failure {
  FailureKind kind = FailureKind::CANNOT_OPEN;
  std::string subject;
};

/// The exit status of a run that fails.
constexpr int FAILURE_STATUS = 1;

/// The failure's message as the command line writes it, line ends included: "Cannot open %s.\n",
/// or the three-line numerical report.
std::string failure_message(const Failure& failure);

/// Writes failure_message to `err`.
void write_failure(std::FILE* err, const Failure& failure);

/// Carries a failure out of code that has no return value to carry it in (storage that cannot be
/// had deep inside a computation); the host catches it where it would take the value.
class FailureError : public std::exception {
 public:
  explicit FailureError(Failure failure);
  const Failure& failure() const { return failure_; }
  /// The message without its last line end.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Failure failure_;
  std::string text_;
};

}  // namespace settle
