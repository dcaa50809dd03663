#include "support/binary_run.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/test_support.h"

namespace settle::testing {

BinaryRun run_binary(const std::string& folder, const std::string& arguments,
                     const std::string& prefix) {
  std::string command = "cd '" + folder + "' && " + prefix + "'" SETTLE_BINARY "' " + arguments +
                        " < /dev/null > .stdout 2> .stderr";
  int raw = std::system(command.c_str());
  BinaryRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(folder + "/.stdout");
  run.err = read_file(folder + "/.stderr");
  return run;
}

std::string golden_path(const std::string& name) {
  return std::string(SETTLE_SOURCE_DIR) + "/tests/golden/" + name;
}

}  // namespace settle::testing
