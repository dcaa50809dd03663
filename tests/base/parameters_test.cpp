#include "base/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace settle {
namespace {

using testing::parameters_from;

const char* const ALL_KEYS =
    "lamda_ad 0.1\nlamda_bio 0.2\nrho1 0.9\nrho2 0.5\nsigma_ad 1.5\nsigma_bio 2.5\n"
    "adults 2\nbiofilmed 1\nphi 2\ndelta 1\ngamma 0.5\ncost 0.25\nadult_prop 0.3\n"
    "biofilm_prop 0.4\nmeanx 10\nstdx 2\nsimulate 7\nimmortal 5\nfitmodel 0\nreal_N 100\n";

ModelParameters all_keys_set() {
  ModelParameters p;
  p.lamda_ad = 0.1, p.lamda_bio = 0.2, p.rho1 = 0.9, p.rho2 = 0.5, p.sigma_ad = 1.5;
  p.sigma_bio = 2.5, p.adults = 2, p.biofilmed = 1, p.phi = 2, p.delta = 1, p.gamma = 0.5;
  p.cost = 0.25, p.adult_prop = 0.3, p.biofilm_prop = 0.4, p.meanx = 10, p.stdx = 2;
  p.simulate = 7, p.immortal = 5, p.fitmodel = 0, p.real_N = 100;
  return p;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Case {
  const char* name;
  std::string text;
  std::function<void(ModelParameters&)> expect;  // changes from the defaults
};

// ALL_KEYS with one line's text replaced.
std::string all_keys_with(const std::string& line, const std::string& replacement) {
  std::string text = ALL_KEYS;
  return text.replace(text.find(line), line.size(), replacement);
}

const std::string LONG_X(79, 'x');
const std::string LONG_BLANKS(79, ' ');

std::vector<Case> cases() {
  return {
      {"empty file", "", [](ModelParameters&) {}},
      {"all twenty keys", ALL_KEYS, [](ModelParameters& p) { p = all_keys_set(); }},
      {"all twenty keys with CRLF line ends", with_crlf(ALL_KEYS),
       [](ModelParameters& p) { p = all_keys_set(); }},
      {"notes between keys", "# a note\nlamda_ad 0.1\nsome words\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }},
      {"indented key loses it and all later keys", "lamda_ad 0.1\n rho1 0.9\nrho2 0.5\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1; }},
      {"keys out of order are not found", "rho2 0.5\nrho1 0.9\n", [](ModelParameters&) {}},
      {"rho2 before rho1 sets rho1 only",
       "lamda_ad 0.1\nlamda_bio 0.2\nrho2 0.5\nrho1 0.9\nsimulate 3\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2, p.rho1 = 0.9; }},
      {"empty line before a key loses it and all later",
       "lamda_ad 0.1\nlamda_bio 0.2\n\nrho1 0.9\nrho2 0.5\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }},
      {"empty line before a comment loses only the comment",
       "lamda_ad 0.1\n\n# note\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }},
      {"CRLF keeps the empty-line rule", with_crlf("lamda_ad 0.1\n\nlamda_bio 0.2\n"),
       [](ModelParameters& p) { p.lamda_ad = 0.1; }},
      {"line holding part of a key swallows the next line", "lamda\nlamda_ad 0.3\n",
       [](ModelParameters&) {}},
      {"word as a real value gives 0, as an integer keeps the default",
       "lamda_ad 0.1\nlamda_bio 0.2\nrho1 0.9\nrho2 0.5\nsigma_ad one\nsigma_bio 2.5\n"
       "adults 2\nbiofilmed 1\nphi 2\ndelta 1\ngamma 0.5\ncost 0.25\nadult_prop 0.3\n"
       "biofilm_prop 0.4\nmeanx 10\nstdx 2\nsimulate 7\nimmortal 5\nfitmodel 0\nreal_N many\n",
       [](ModelParameters& p) { p = all_keys_set(), p.sigma_ad = 0, p.real_N = 1; }},
      {"integer with a fraction keeps the whole part", all_keys_with("simulate 7", "simulate 12.7"),
       [](ModelParameters& p) { p = all_keys_set(), p.simulate = 12; }},
      {"text after the number is ignored", "lamda_ad 0.25 per step\nlamda_bio\t0.5;\n",
       [](ModelParameters& p) { p.lamda_ad = 0.25, p.lamda_bio = 0.5; }},
      {"key directly followed by its newline", "lamda_ad\n0.5\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_bio = 0.2; }},
      {"rest of an over-long line is scanned as a new line",
       "lamda_ad 0.1\n#" + LONG_X + "lamda_bio 0.7\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.7; }},
      {"over-long value text is cut at 79 characters",
       "lamda_ad" + LONG_BLANKS + "0.5\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_bio = 0.2; }},
      {"longer word beginning with a key is that key's line", "lamda_adx 0.5\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_bio = 0.2; }},
      {"integer key as the very last thing keeps its value",
       all_keys_with("real_N 100\n", "real_N"),
       [](ModelParameters& p) { p = all_keys_set(), p.real_N = 1; }},
      {"last line without a newline is read", "lamda_ad 0.1\nlamda_bio 0.2",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }},
      {"inf, nan and hexadecimal are not numbers",
       "lamda_ad inf\nlamda_bio nan\nrho1 0x10\nrho2 -infinity\n", [](ModelParameters&) {}},
      {"decimal forms", "lamda_ad -.5\nlamda_bio 5.\nrho1 +3e-2x\nrho2 1e\nsigma_ad 2E+2\n",
       [](ModelParameters& p) {
         p.lamda_ad = -0.5, p.lamda_bio = 5, p.rho1 = 0.03, p.rho2 = 1, p.sigma_ad = 200;
       }},
      {"a real beyond the double range is infinite", "lamda_ad 1e999\nlamda_bio -1e999\n",
       [](ModelParameters& p) { p.lamda_ad = HUGE_VAL, p.lamda_bio = -HUGE_VAL; }},
      {"integers beyond 32 bits saturate",
       all_keys_with("simulate 7\nimmortal 5\nfitmodel 0\nreal_N 100",
                     "simulate 99999999999\nimmortal -99999999999\nfitmodel -2147483648\n"
                     "real_N 2147483647"),
       [](ModelParameters& p) {
         p = all_keys_set();
         p.simulate = 2147483647, p.immortal = -2147483647 - 1, p.fitmodel = -2147483647 - 1;
         p.real_N = 2147483647;
       }},
      {"integer signs and blanks",
       all_keys_with("simulate 7\nimmortal 5\nfitmodel 0",
                     "simulate   -3\nimmortal +4\nfitmodel - 5"),
       [](ModelParameters& p) { p = all_keys_set(), p.simulate = -3, p.immortal = 4; }},
  };
}

TEST(ParameterFile, ForwardKeyScan) {
  for (const Case& c : cases()) {
    ModelParameters want;
    c.expect(want);
    EXPECT_EQ(testing::parameter_fields(parameters_from(c.text)), testing::parameter_fields(want))
        << c.name;
  }
}

TEST(ParameterFile, CarriageReturnsAnywhereAreDropped) {
  std::string text = "lam\rda_ad 0.\r1\r\nlamda_bio 0.2\r\r\n";
  ModelParameters p = parameters_from(text);
  EXPECT_EQ(p.lamda_ad, 0.1);
  EXPECT_EQ(p.lamda_bio, 0.2);
}

TEST(ParameterFile, MissingFileEndsTheRun) {
  EXPECT_EXIT(
      {
        ModelParameters p;
        read_parameters("/nonexistent/settle.ini", p);
      },
      ::testing::ExitedWithCode(1), "^Cannot open /nonexistent/settle.ini\\.\n$");
}

TEST(ParameterFile, FolderIsNotAParameterFile) {
  EXPECT_EQ(open_input("/tmp", "r"), nullptr);
  EXPECT_EXIT(
      {
        ModelParameters p;
        read_parameters("/tmp", p);
      },
      ::testing::ExitedWithCode(1), "^Cannot open /tmp\\.\n$");
}

}  // namespace
}  // namespace settle
