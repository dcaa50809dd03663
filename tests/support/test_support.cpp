/*
 * Helps tests move text through streams and files, compare parameter sets and work in temporary
 * folders. Folders are noted in a shared list when made, and a listener registered during static
 * initialisation deletes them after the test ends.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace settle::testing {

// The caller closes the stream, which also deletes the temporary file.
std::FILE* stream_with(const std::string& text) {
  std::FILE* stream = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::rewind(stream);
  return stream;
}

// The length is taken from the current position, so the stream must stand at the end of what was
// written.
std::string contents_of(std::FILE* stream) {
  std::fflush(stream);
  long end = std::ftell(stream);
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(stream);
  std::size_t got = std::fread(text.data(), 1, text.size(), stream);
  text.resize(got);
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

ModelParameters parameters_from(const std::string& text) {
  ModelParameters parameters;
  std::FILE* stream = stream_with(text);
  read_parameter_stream(stream, parameters);
  std::fclose(stream);
  return parameters;
}

// The integer fields become doubles so that one vector can hold the whole set.
std::vector<double> parameter_fields(const ModelParameters& p) {
  return {p.lamda_ad,
          p.lamda_bio,
          p.rho1,
          p.rho2,
          p.sigma_ad,
          p.sigma_bio,
          p.adults,
          p.biofilmed,
          p.phi,
          p.delta,
          p.gamma,
          p.cost,
          p.adult_prop,
          p.biofilm_prop,
          p.meanx,
          p.stdx,
          double(p.simulate),
          double(p.immortal),
          double(p.fitmodel),
          double(p.real_N)};
}

namespace {

// The folders made during the test that is running.
std::vector<std::string>& folders_of_the_running_test() {
  // Built on first use, so it does not depend on the order of static initialisation across files.
  static std::vector<std::string> folders;
  return folders;
}

class TempFolderRemover : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const std::string& folder : folders_of_the_running_test()) {
      // The error code overload keeps a failed removal from throwing out of the listener.
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    folders_of_the_running_test().clear();
  }
};

// Registered before main runs, so every test binary that links this file cleans up.
const bool REMOVER_REGISTERED = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempFolderRemover);
  // The value just gives the lambda a reason to run; the listener list owns the appended object.
  return true;
}();

}  // namespace

std::string make_temp_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/settle-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern then holds the folder's real name.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  folders_of_the_running_test().push_back(pattern);
  return pattern;
}

// Different names can give the same result: "a-b" and "a_b" both become "a_b".
std::string identifier_of(const char* name) {
  std::string identifier;
  for (const char* c = name; *c != '\0'; ++c) {
    bool word = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    identifier += word ? *c : '_';
  }
  return identifier;
}

}  // namespace settle::testing
