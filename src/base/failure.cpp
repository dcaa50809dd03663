/*
 * Formats a failure as text, shared by the stream writer and the exception.
 */
#include "base/failure.h"

#include <utility>

namespace settle {

std::string failure_message(const Failure& failure) {
  if (failure.kind == FailureKind::CANNOT_OPEN) return "Cannot open " + failure.subject + ".\n";
  return "Numerical run-time error...\n" + failure.subject + "\n...now exiting to system...\n";
}

void write_failure(std::FILE* err, const Failure& failure) {
  std::fputs(failure_message(failure).c_str(), err);
}

FailureError::FailureError(Failure failure) : failure_(std::move(failure)) {
  // Uses the member, because the argument has already been moved from.
  text_ = failure_message(failure_);
  // Both message forms end in a newline, so the text is never empty here.
  text_.pop_back();
}

}  // namespace settle
