#include "support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace settle::testing {

std::FILE* stream_with(const std::string& text) {
  std::FILE* stream = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::rewind(stream);
  return stream;
}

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

std::string parameter_file(const ModelParameters& p) {
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer,
                "lamda_ad %.17g\nlamda_bio %.17g\nrho1 %.17g\nrho2 %.17g\nsigma_ad %.17g\n"
                "sigma_bio %.17g\nadults %.17g\nbiofilmed %.17g\nphi %.17g\ndelta %.17g\n"
                "gamma %.17g\ncost %.17g\nadult_prop %.17g\nbiofilm_prop %.17g\nmeanx %.17g\n"
                "stdx %.17g\nsimulate %d\nimmortal %d\nfitmodel %d\nreal_N %d\n",
                p.lamda_ad, p.lamda_bio, p.rho1, p.rho2, p.sigma_ad, p.sigma_bio, p.adults,
                p.biofilmed, p.phi, p.delta, p.gamma, p.cost, p.adult_prop, p.biofilm_prop, p.meanx,
                p.stdx, p.simulate, p.immortal, p.fitmodel, p.real_N);
  return buffer;
}

std::string make_temp_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/settle-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

}  // namespace settle::testing
