#include <cstdio>
#include <memory>

#include "base/failure.h"
#include "run/command_line.h"
#include "run/process_setup.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // Before any stream is used: a closed standard descriptor would otherwise be taken by the first
  // output file, and console lines would land in it.
  settle::open_closed_standard_descriptors();
  settle::remove_temporary_files_on_interruption();
  settle::fail_writes_beyond_the_file_size_limit();
  settle::CommandLine command_line;
  int status = settle::parse_command_line(argc, argv, command_line, stderr);
  if (status != 0) return status;
  if (command_line.show_help) {
    settle::print_usage(stdout);
    return settle::standard_output_written(stdout, stderr) ? 0 : 1;
  }
  if (command_line.show_version) {
    settle::print_version(stdout);
    return settle::standard_output_written(stdout, stderr) ? 0 : 1;
  }
  auto records = std::make_unique<settle::RunRecords>();
  try {
    return settle::run_settle(command_line, *records, stdin, stdout, stderr);
  } catch (const settle::FailureError& failure) {
    settle::write_failure(stderr, failure.failure());
    return settle::FAILURE_STATUS;
  }
}
