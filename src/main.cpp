#include <cstdio>
#include <memory>

#include "run/command_line.h"
#include "run/run.h"

int main(int argc, char** argv) {
  settle::CommandLine command_line;
  int status = settle::parse_command_line(argc, argv, command_line, stderr);
  if (status != 0) return status;
  if (command_line.show_help) {
    settle::print_usage(stdout);
    return 0;
  }
  if (command_line.show_version) {
    settle::print_version(stdout);
    return 0;
  }
  auto records = std::make_unique<settle::RunRecords>();
  return settle::run_settle(command_line, *records, stdin, stdout, stderr);
}
