#pragma once

#include <string>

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

/// Path of a file under tests/golden.
std::string golden_path(const std::string& name);

}  // namespace settle::testing
