#include "base/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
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
  std::string warnings;                          // for a file named p.ini
};

// The warning lines, in the words the user reads.
std::string not_found(const std::string& key, int keys_after) {
  return "Warning: key '" + key + "' not found in p.ini; it and the " + std::to_string(keys_after) +
         " keys after it keep their defaults.\n";
}
std::string no_number(const std::string& key) {
  return "Warning: '" + key + "' in p.ini has no number after it; it reads as 0.\n";
}
std::string no_whole_number(const std::string& key, int kept) {
  return "Warning: '" + key + "' in p.ini has no whole number after it; it keeps its value " +
         std::to_string(kept) + ".\n";
}

// ALL_KEYS with one line's text replaced.
std::string all_keys_with(const std::string& line, const std::string& replacement) {
  std::string text = ALL_KEYS;
  return text.replace(text.find(line), line.size(), replacement);
}

const std::string LONG_X(79, 'x');
const std::string LONG_BLANKS(79, ' ');

std::vector<Case> cases() {
  return {
      {"empty file", "", [](ModelParameters&) {}, not_found("lamda_ad", 19)},
      {"all twenty keys", ALL_KEYS, [](ModelParameters& p) { p = all_keys_set(); }, ""},
      {"all twenty keys with CRLF line ends", with_crlf(ALL_KEYS),
       [](ModelParameters& p) { p = all_keys_set(); }, ""},
      {"notes between keys", "# a note\nlamda_ad 0.1\nsome words\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }, not_found("rho1", 17)},
      {"indented key loses it and all later keys", "lamda_ad 0.1\n rho1 0.9\nrho2 0.5\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1; }, not_found("lamda_bio", 18)},
      {"keys out of order are not found", "rho2 0.5\nrho1 0.9\n", [](ModelParameters&) {},
       not_found("lamda_ad", 19)},
      {"rho2 before rho1 sets rho1 only",
       "lamda_ad 0.1\nlamda_bio 0.2\nrho2 0.5\nrho1 0.9\nsimulate 3\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2, p.rho1 = 0.9; },
       not_found("rho2", 16)},
      {"empty line before a key loses it and all later",
       "lamda_ad 0.1\nlamda_bio 0.2\n\nrho1 0.9\nrho2 0.5\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }, not_found("rho1", 17)},
      {"empty line before a comment loses only the comment",
       "lamda_ad 0.1\n\n# note\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }, not_found("rho1", 17)},
      {"CRLF keeps the empty-line rule", with_crlf("lamda_ad 0.1\n\nlamda_bio 0.2\n"),
       [](ModelParameters& p) { p.lamda_ad = 0.1; }, not_found("lamda_bio", 18)},
      {"line holding part of a key swallows the next line", "lamda\nlamda_ad 0.3\n",
       [](ModelParameters&) {}, not_found("lamda_ad", 19)},
      {"word as a real value gives 0, as an integer keeps the default",
       "lamda_ad 0.1\nlamda_bio 0.2\nrho1 0.9\nrho2 0.5\nsigma_ad one\nsigma_bio 2.5\n"
       "adults 2\nbiofilmed 1\nphi 2\ndelta 1\ngamma 0.5\ncost 0.25\nadult_prop 0.3\n"
       "biofilm_prop 0.4\nmeanx 10\nstdx 2\nsimulate 7\nimmortal 5\nfitmodel 0\nreal_N many\n",
       [](ModelParameters& p) { p = all_keys_set(), p.sigma_ad = 0, p.real_N = 1; },
       no_number("sigma_ad") + no_whole_number("real_N", 1)},
      {"integer with a fraction keeps the whole part", all_keys_with("simulate 7", "simulate 12.7"),
       [](ModelParameters& p) { p = all_keys_set(), p.simulate = 12; }, ""},
      {"text after the number is ignored", "lamda_ad 0.25 per step\nlamda_bio\t0.5;\n",
       [](ModelParameters& p) { p.lamda_ad = 0.25, p.lamda_bio = 0.5; }, not_found("rho1", 17)},
      {"key directly followed by its newline", "lamda_ad\n0.5\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_bio = 0.2; },
       no_number("lamda_ad") + not_found("rho1", 17)},
      {"rest of an over-long line is scanned as a new line",
       "lamda_ad 0.1\n#" + LONG_X + "lamda_bio 0.7\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.7; }, not_found("rho1", 17)},
      {"over-long value text is cut at 79 characters",
       "lamda_ad" + LONG_BLANKS + "0.5\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_bio = 0.2; },
       no_number("lamda_ad") + not_found("rho1", 17)},
      {"longer word beginning with a key is that key's line", "lamda_adx 0.5\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_bio = 0.2; },
       no_number("lamda_ad") + not_found("rho1", 17)},
      {"integer key as the very last thing keeps its value",
       all_keys_with("real_N 100\n", "real_N"),
       [](ModelParameters& p) { p = all_keys_set(), p.real_N = 1; }, no_whole_number("real_N", 1)},
      {"last line without a newline is read", "lamda_ad 0.1\nlamda_bio 0.2",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }, not_found("rho1", 17)},
      {"inf, nan and hexadecimal are not numbers",
       "lamda_ad inf\nlamda_bio nan\nrho1 0x10\nrho2 -infinity\n", [](ModelParameters&) {},
       no_number("lamda_ad") + no_number("lamda_bio") + no_number("rho2") +
           not_found("sigma_ad", 15)},
      {"decimal forms", "lamda_ad -.5\nlamda_bio 5.\nrho1 +3e-2x\nrho2 1e\nsigma_ad 2E+2\n",
       [](ModelParameters& p) {
         p.lamda_ad = -0.5, p.lamda_bio = 5, p.rho1 = 0.03, p.rho2 = 1, p.sigma_ad = 200;
       },
       not_found("sigma_bio", 14)},
      {"a real beyond the double range is infinite", "lamda_ad 1e999\nlamda_bio -1e999\n",
       [](ModelParameters& p) { p.lamda_ad = HUGE_VAL, p.lamda_bio = -HUGE_VAL; },
       not_found("rho1", 17)},
      {"integers beyond 32 bits saturate",
       all_keys_with("simulate 7\nimmortal 5\nfitmodel 0\nreal_N 100",
                     "simulate 99999999999\nimmortal -99999999999\nfitmodel -2147483648\n"
                     "real_N 2147483647"),
       [](ModelParameters& p) {
         p = all_keys_set();
         p.simulate = 2147483647, p.immortal = -2147483647 - 1, p.fitmodel = -2147483647 - 1;
         p.real_N = 2147483647;
       },
       ""},
      {"integer signs and blanks",
       all_keys_with("simulate 7\nimmortal 5\nfitmodel 0",
                     "simulate   -3\nimmortal +4\nfitmodel - 5"),
       [](ModelParameters& p) { p = all_keys_set(), p.simulate = -3, p.immortal = 4; },
       no_whole_number("fitmodel", 0)},
  };
}

// The warnings a run would write after reading `text` from p.ini.
std::string warnings_for(const std::string& text) {
  ModelParameters parameters;
  std::FILE* stream = testing::stream_with(text);
  ParameterReading reading = read_parameter_stream(stream, parameters);
  std::fclose(stream);
  std::FILE* err = std::tmpfile();
  write_parameter_warnings(err, "p.ini", reading, parameters);
  std::string written = testing::contents_of(err);
  std::fclose(err);
  return written;
}

TEST(ParameterFile, ForwardKeyScan) {
  for (const Case& c : cases()) {
    ModelParameters want;
    c.expect(want);
    EXPECT_EQ(testing::parameter_fields(parameters_from(c.text)), testing::parameter_fields(want))
        << c.name;
    EXPECT_EQ(warnings_for(c.text), c.warnings) << c.name;
  }
}

TEST(ParameterWarnings, ExactWordsForEachKind) {
  struct WarningCase {
    const char* name;
    std::string text;
    const char* path;
    const char* want;
  } cases[] = {
      {"empty file", "", "p.ini",
       "Warning: key 'lamda_ad' not found in p.ini; it and the 19 keys after it keep their "
       "defaults.\n"},
      {"renamed key", all_keys_with("sigma_bio", "sigma_bo"), "examples/my run.ini",
       "Warning: key 'sigma_bio' not found in examples/my run.ini; it and the 14 keys after it "
       "keep their defaults.\n"},
      {"the last key alone", all_keys_with("real_N 100\n", ""), "p.ini",
       "Warning: key 'real_N' not found in p.ini; it keeps its default.\n"},
      {"a word before a missing key", all_keys_with("simulate 7\nimmortal 5", "simulate seven"),
       "./p.ini",
       "Warning: 'simulate' in ./p.ini has no whole number after it; it keeps its value 0.\n"
       "Warning: key 'immortal' not found in ./p.ini; it and the 2 keys after it keep their "
       "defaults.\n"},
      {"an empty value at the end", "lamda_ad 0.1\nlamda_bio", "p.ini",
       "Warning: 'lamda_bio' in p.ini has no number after it; it reads as 0.\n"
       "Warning: key 'rho1' not found in p.ini; it and the 17 keys after it keep their "
       "defaults.\n"},
      {"0x10 reads as 0", all_keys_with("rho1 0.9\n", "rho1 0x10\n"), "p.ini", ""},
  };
  for (const WarningCase& c : cases) {
    ModelParameters parameters;
    std::FILE* stream = testing::stream_with(c.text);
    ParameterReading reading = read_parameter_stream(stream, parameters);
    std::fclose(stream);
    std::FILE* err = std::tmpfile();
    write_parameter_warnings(err, c.path, reading, parameters);
    EXPECT_EQ(testing::contents_of(err), c.want) << c.name;
    std::fclose(err);
  }
}

TEST(ParameterWarnings, EveryExampleFileIsSilent) {
  int examples = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(SETTLE_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".ini") continue;
    ++examples;
    EXPECT_EQ(warnings_for(testing::read_file(entry.path())), "") << entry.path();
  }
  EXPECT_GE(examples, 2);  // default.ini and fit.ini at least
}

TEST(ParameterFile, CarriageReturnsAnywhereAreDropped) {
  std::string text = "lam\rda_ad 0.\r1\r\nlamda_bio 0.2\r\r\n";
  ModelParameters p = parameters_from(text);
  EXPECT_EQ(p.lamda_ad, 0.1);
  EXPECT_EQ(p.lamda_bio, 0.2);
}

// A file that cannot be read is a failure handed back, naming the path as given, with the record
// untouched; the message is the program's one line.
TEST(ParameterFile, FileThatCannotBeOpenedIsAFailure) {
  EXPECT_EQ(open_input("/tmp", "r"), nullptr);
  for (const char* path : {"/nonexistent/settle.ini", "/tmp"}) {
    SCOPED_TRACE(path);
    ModelParameters p;
    p.lamda_ad = 7;
    ParameterReading reading = read_parameters(path, p);
    ASSERT_TRUE(reading.failure.has_value());
    EXPECT_EQ(reading.failure->kind, FailureKind::CANNOT_OPEN);
    EXPECT_EQ(failure_message(*reading.failure), "Cannot open " + std::string(path) + ".\n");
    EXPECT_EQ(p.lamda_ad, 7);
  }
}

}  // namespace
}  // namespace settle
