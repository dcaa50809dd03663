# Writes OUTPUT, a header defining SETTLE_COMMIT as the commit of the checkout in SOURCE_DIR: the
# first 12 hexadecimal digits, with "-dirty" when tracked files differ from it, or "unknown"
# outside a git checkout. The file is rewritten only when that text changes, so a build
# recompiles what includes it only after a new commit or a change of the local state.
# Usage: cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -P write_commit.cmake
cmake_minimum_required(VERSION 3.25)

set(commit "unknown")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE head
    RESULT_VARIABLE head_status
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_status EQUAL 0 AND head)
    set(commit "${head}")
    # Untracked files (build folders, run outputs) are not local changes of the source.
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
      WORKING_DIRECTORY "${SOURCE_DIR}"
      OUTPUT_VARIABLE changes
      RESULT_VARIABLE status_status
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status_status EQUAL 0 AND changes)
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()

set(text "// Written by cmake/write_commit.cmake at build time.\n#pragma once\n#define SETTLE_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
