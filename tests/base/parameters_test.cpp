/*
 * Feeds small parameter texts to the reader and checks the values it stores, the warnings it leads
 * to and the lines where missed keys stand. Most checks are tables: a text becomes a stream,
 * read_parameter_stream fills a ModelParameters and a ParameterReading, and
 * write_parameter_warnings turns both into the words compared. Many texts are made from ALL_KEYS
 * by replacing one part, so its order and exact spelling are shared by the tests below. Further
 * tests slip random mistakes into files, write records and read them back, and try paths that
 * cannot be opened.
 */
#include "base/parameters.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/parameter_keys.h"
#include "fuzz/fuzz_properties.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::parameters_from;

const char* const ALL_KEYS =
    "lamda_ad 0.1\nlamda_bio 0.2\nrho1 0.9\nrho2 0.5\nsigma_ad 1.5\nsigma_bio 2.5\n"
    "adults 2\nbiofilmed 1\nphi 2\ndelta 1\ngamma 0.5\ncost 0.25\nadult_prop 0.3\n"
    "biofilm_prop 0.4\nmeanx 10\nstdx 2\nsimulate 7\nimmortal 5\nfitmodel 0\nreal_N 100\n";

// Must hold the same values as ALL_KEYS, key by key; cases that alter one line start from this
// record and change only that field.
ModelParameters all_keys_set() {
  ModelParameters p;
  p.lamda_ad = 0.1, p.lamda_bio = 0.2, p.rho1 = 0.9, p.rho2 = 0.5, p.sigma_ad = 1.5;
  p.sigma_bio = 2.5, p.adults = 2, p.biofilmed = 1, p.phi = 2, p.delta = 1, p.gamma = 0.5;
  p.cost = 0.25, p.adult_prop = 0.3, p.biofilm_prop = 0.4, p.meanx = 10, p.stdx = 2;
  p.simulate = 7, p.immortal = 5, p.fitmodel = 0, p.real_N = 100;
  return p;
}

// Puts a carriage return before each newline, so "a\nb" becomes "a\r\nb"; a last line without a
// newline gains nothing.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One text with the record and the warnings it must give. The record is compared whole, so a field
// that expect leaves alone is checked to keep its default.
struct Case {
  const char* name;
  std::string text;
  std::function<void(ModelParameters&)> expect;  // changes from the defaults
  // Compared in full, so an empty string means that nothing may be written.
  std::string warnings;                          // for a file named p.ini
};

// The warning lines, in the words the user reads.
std::string not_found(const std::string& key, int keys_after) {
  // keys_after counts the keys later in the table: lamda_ad is the first of twenty and has 19,
  // rho1 is the third and has 17. The last key has a wording of its own, which this helper does
  // not build.
  return "Warning: key '" + key + "' not found in p.ini; it and the " + std::to_string(keys_after) +
         " keys after it keep their defaults.\n";
}
// For real keys, which become 0 when no number follows; integer keys keep their value and use
// no_whole_number.
std::string no_number(const std::string& key) {
  return "Warning: '" + key + "' in p.ini has no number after it; it reads as 0.\n";
}
// kept is the value the record held before the read, here the default: 1 for real_N and 0 for
// fitmodel.
std::string no_whole_number(const std::string& key, int kept) {
  return "Warning: '" + key + "' in p.ini has no whole number after it; it keeps its value " +
         std::to_string(kept) + ".\n";
}

std::string after_empty_line(const std::string& key, int line) {
  std::string at = std::to_string(line);
  std::string before = std::to_string(line - 1);
  return "  '" + key + "' stands on line " + at +
         ", right after an empty line: the reader took line " + at + " as the rest of line " +
         before + ", so a key must not follow an empty line.\n";
}

// ALL_KEYS with one line's text replaced.
std::string all_keys_with(const std::string& line, const std::string& replacement) {
  std::string text = ALL_KEYS;
  // Only the first match is replaced. The text looked for must occur in ALL_KEYS, since replace
  // throws std::out_of_range when find returns npos.
  return text.replace(text.find(line), line.size(), replacement);
}

// With a '#' before it this makes 80 characters, the shortest note whose line end becomes a piece
// of its own; without its first x it makes 79, which still fits.
const std::string LONG_X(79, 'x');
// Fills the whole value text after a key, so a number behind it is cut off and the key reads as 0.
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
       not_found("rho2", 16) +
           "  'rho2' stands on line 3, before 'rho1' (line 4), the last key read: keys must come "
           "in the order of the table.\n"},
      {"empty line before a key loses it and all later",
       "lamda_ad 0.1\nlamda_bio 0.2\n\nrho1 0.9\nrho2 0.5\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; },
       not_found("rho1", 17) + after_empty_line("rho1", 4)},
      {"empty line before a comment loses only the comment",
       "lamda_ad 0.1\n\n# note\nlamda_bio 0.2\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.2; }, not_found("rho1", 17)},
      {"CRLF keeps the empty-line rule", with_crlf("lamda_ad 0.1\n\nlamda_bio 0.2\n"),
       [](ModelParameters& p) { p.lamda_ad = 0.1; },
       not_found("lamda_bio", 18) + after_empty_line("lamda_bio", 3)},
      {"line holding part of a key swallows the next line", "lamda\nlamda_ad 0.3\n",
       [](ModelParameters&) {},
       not_found("lamda_ad", 19) +
           "  'lamda_ad' stands on line 2, right after line 1 ('lamda'), which ends within the "
           "key: the reader took line 2 as the rest of line 1.\n"},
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
      // A note is one piece up to 79 characters; at 80 its line end is a piece of its own, an
      // empty line that swallows the key after it.
      {"note of 79 characters is one piece",
       "lamda_ad 0.1\n#" + LONG_X.substr(1) + "\nlamda_bio 0.7\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1, p.lamda_bio = 0.7; }, not_found("rho1", 17)},
      {"note of 80 characters swallows the next line",
       "lamda_ad 0.1\n#" + LONG_X + "\nlamda_bio 0.7\n",
       [](ModelParameters& p) { p.lamda_ad = 0.1; },
       not_found("lamda_bio", 18) +
           "  'lamda_bio' stands on line 3, inside a line longer than 79 characters, which the "
           "reader took as the rest of line 2.\n"},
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
         // An exponent counts only when digits follow it: "1e" reads as 1, while "+3e-2x" reads as
         // 0.03 and its x is ignored.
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
         // The lowest int is written as a subtraction because 2147483648 does not fit an int
         // literal. immortal is clamped to this value, while fitmodel is given exactly it and must
         // pass unchanged.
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
  // A fresh record, so a value named in a warning as kept is the default.
  ModelParameters parameters;
  std::FILE* stream = testing::stream_with(text);
  ParameterReading reading = read_parameter_stream(stream, parameters);
  std::fclose(stream);
  std::FILE* err = std::tmpfile();
  // The writer needs the record that this reading filled, because some warnings quote the value
  // now stored.
  write_parameter_warnings(err, "p.ini", reading, parameters);
  // The text must be fetched before the close, which deletes a temporary file.
  std::string written = testing::contents_of(err);
  std::fclose(err);
  return written;
}

// Each text is read twice, once for the values and once for the warnings, so a mistake in one does
// not hide the other.
TEST(ParameterFile, ForwardKeyScan) {
  for (const Case& c : cases()) {
    // Starts from the defaults, on which expect then makes its changes.
    ModelParameters want;
    c.expect(want);
    EXPECT_EQ(testing::parameter_fields(parameters_from(c.text)), testing::parameter_fields(want))
        << c.name;
    EXPECT_EQ(warnings_for(c.text), c.warnings) << c.name;
  }
}

// The sentences are spelled out here instead of being built by the helpers above, so a slip in a
// helper cannot pass unseen. They also cover the wording for the last key, which has no keys after
// it.
TEST(ParameterWarnings, ExactWordsForEachKind) {
  struct WarningCase {
    const char* name;
    std::string text;
    // Used only in the wording and repeated as given, with its blanks or leading "./"; the text
    // comes from a stream, so no file of this name is needed.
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
    // Closed before the warnings are written: everything they say must already be in the reading
    // and the record.
    std::fclose(stream);
    std::FILE* err = std::tmpfile();
    write_parameter_warnings(err, c.path, reading, parameters);
    EXPECT_EQ(testing::contents_of(err), c.want) << c.name;
    std::fclose(err);
  }
}

// A number cut at a comma is read as far as the comma, and the warning says how to write it.
TEST(ParameterWarnings, NumberCutAtAComma) {
  // The advice depends on the value. "2,5" for a real key suggests 2.5, "1,000,000" for an integer
  // key suggests 1000000, and "0.2,5" gets no suggestion because it already has a point.
  struct CommaCase {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"decimal comma", all_keys_with("gamma 0.5", "gamma 0,5"),
       "Warning: 'gamma' in p.ini reads as 0 from '0,5'; the number stops at the comma (write "
       "0.5).\n"},
      {"decimal comma with a sign, and another",
       all_keys_with("delta 1\ngamma 0.5", "delta -1,25 per step\ngamma 2,5"),
       "Warning: 'delta' in p.ini reads as -1 from '-1,25'; the number stops at the comma (write "
       "-1.25).\n"
       "Warning: 'gamma' in p.ini reads as 2 from '2,5'; the number stops at the comma (write "
       "2.5).\n"},
      {"thousands separators in an integer", all_keys_with("real_N 100", "real_N 1,000,000"),
       "Warning: 'real_N' in p.ini reads as 1 from '1,000,000'; the number stops at the comma "
       "(write 1000000).\n"},
      {"a point before the comma has no one meaning", all_keys_with("cost 0.25", "cost 0.2,5"),
       "Warning: 'cost' in p.ini reads as 0.2 from '0.2,5'; the number stops at the comma.\n"},
      {"a comma without a digit after it is a separator", all_keys_with("cost 0.25", "cost 0, 5"),
       ""},
      {"a comma after a word", all_keys_with("simulate 7", "simulate seven,5"),
       "Warning: 'simulate' in p.ini has no whole number after it; it keeps its value 0.\n"},
  };
  // The expected texts name p.ini because warnings_for passes that name.
  for (const CommaCase& c : cases) EXPECT_EQ(warnings_for(c.text), c.want) << c.name;
}

// Where a key the scan did not find stands, when it stands at the start of a line.
TEST(ParameterWarnings, WhereAMissedKeyStands) {
  const std::string long_comment = "# " + std::string(78, '-') + "\n";  // its end is read alone
  struct MissedCase {
    const char* name;
    std::string text;
    const char* want_second_line;  // empty: no second line
  } cases[] = {
      {"indented", all_keys_with("adults 2", "  adults 2"),
       "  'adults' stands on line 7, indented: a key must start its line.\n"},
      {"indented with a tab, as the first key", "\tlamda_ad 0.1\n",
       "  'lamda_ad' stands on line 1, indented: a key must start its line.\n"},
      {"before the key read before it",
       all_keys_with("adults 2\nbiofilmed 1", "biofilmed 1\nadults 2"),
       "  'biofilmed' stands on line 7, before 'adults' (line 8), the last key read: keys must "
       "come in the order of the table.\n"},
      {"swallowed by the end of a long line", all_keys_with("phi 2\n", "phi 2\n" + long_comment),
       "  'delta' stands on line 11, inside a line longer than 79 characters, which the reader "
       "took as the rest of line 10.\n"},
      {"the line after the scan began wins over one before it",
       "lamda_ad 0.1\nrho1 0.9\nlamda_bio 0.2\n rho1 0.9\n",
       "  'rho1' stands on line 4, indented: a key must start its line.\n"},
      {"misspelt: no second line", all_keys_with("adults", "adult"), ""},
      {"a longer word is not the key standing", all_keys_with("adults 2", " adultsx 2"), ""},
      {"a key at the very end, indented", "lamda_ad 0.1\n lamda_bio",
       "  'lamda_bio' stands on line 2, indented: a key must start its line.\n"},
      {"the first key after a byte-order mark", std::string("\xEF\xBB\xBF") + ALL_KEYS,
       "  'lamda_ad' stands on line 1 after a byte-order mark (the bytes EF BB BF, which editors "
       "do not show): a key must start its line, so save the file without the mark.\n"},
      {"a byte-order mark before a note is harmless",
       std::string("\xEF\xBB\xBF# note\n") + ALL_KEYS, ""},
  };
  for (const MissedCase& c : cases) {
    std::string got = warnings_for(c.text);
    // The explaining line begins with two blanks and a quote, unlike the "Warning:" lines, so this
    // finds the newline before it; adding 1 below drops that newline.
    std::size_t second = got.find("\n  '");
    EXPECT_EQ(second == std::string::npos ? "" : got.substr(second + 1), c.want_second_line)
        << c.name << "\n"
        << got;
  }
}

// Files of the twenty key lines with random slips of the kinds users make: an indented key, two
// keys swapped, an empty line, a long comment, a line holding the start of a key, a misspelling,
// CRLF line ends. Whatever the reader says about where a missed key stands must hold in the file,
// and it must say something whenever the key stands at a line start (checked by the same rule as
// the fuzz target, which reads the file by its own means).
TEST(ParameterWarnings, WhereAMissedKeyStandsHoldsInRandomFiles) {
  // The fixed seed makes the same build produce the same files on each run, so a failure can be
  // repeated.
  std::mt19937 engine(2026);
  // Gives 0 to n - 1; n must be above 0.
  auto below = [&](int n) { return static_cast<int>(engine() % static_cast<unsigned>(n)); };
  int explained = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<std::string> lines;
    std::string all = ALL_KEYS;
    // Ends only because ALL_KEYS ends with a newline: the last find gives the last index, and
    // adding 1 gives the size. Without that newline npos + 1 would wrap to 0 and the loop would
    // start again.
    for (std::size_t at = 0; at < all.size(); at = all.find('\n', at) + 1) {
      lines.push_back(all.substr(at, all.find('\n', at) - at));
    }
    // One to three slips, each made on the result of the one before, so they can combine or even
    // undo each other.
    for (int slip = below(3) + 1; slip > 0; --slip) {
      // Drawn from the present size, since some slips add lines; none removes one, so the list is
      // never empty.
      int i = below(static_cast<int>(lines.size()));
      switch (below(7)) {
        case 0:
          lines[i] = std::string(below(3) + 1, below(2) == 0 ? ' ' : '\t') + lines[i];
          break;
        case 1:
          // The last line has no neighbour to swap with and stays as it is.
          if (i + 1 < static_cast<int>(lines.size())) std::swap(lines[i], lines[i + 1]);
          break;
        case 2:
          lines.insert(lines.begin() + i, "");
          break;
        case 3:
          // 75 to 86 characters, on both sides of the limit between 79 and 80.
          lines.insert(lines.begin() + i, std::string(75 + below(12), '#'));
          break;
        case 4:
          // Copies the first 0 to 3 characters of the line to a line before it; a length of 0
          // gives an empty line.
          lines.insert(lines.begin() + i, lines[i].substr(0, below(4)));
          break;
        case 5:
          // The size check keeps the erase inside the line, which may be empty after an earlier
          // slip. On an indented line the erased character may be a blank.
          if (lines[i].size() > 3) lines[i].erase(below(3), 1);
          break;
        case 6:
          // Makes even the shortest key line, "phi 2", 81 characters long, so its end is read as a
          // separate piece.
          lines[i] += std::string(70 + below(20), ' ') + "# note";
          break;
      }
    }
    std::string text;
    const bool crlf = below(4) == 0;
    for (const std::string& line : lines) text += line + (crlf ? "\r\n" : "\n");
    // An empty answer means that no rule was broken; otherwise the whole file is printed.
    EXPECT_EQ(fuzz::parameter_reader_fault(text), "") << text;
    ModelParameters parameters;
    std::FILE* stream = testing::stream_with(text);
    // Reads the file once more, only to count those where the missed key was placed.
    if (read_parameter_stream(stream, parameters).missed.why != MissedKey::NOWHERE) ++explained;
    std::fclose(stream);
  }
  EXPECT_GT(explained, 1000);  // the slips make most files miss a key that does stand in them
}

// A parameter file given by name is read again to find the key, and with carriage returns the
// lines are counted as without them.
TEST(ParameterWarnings, MissedKeyInANamedFileWithCarriageReturns) {
  std::string folder = testing::make_temp_folder();
  std::string path = folder + "/p.ini";
  // The added blank indents the fifth line, so the key is missed there.
  testing::write_file(path, with_crlf(all_keys_with("sigma_ad", " sigma_ad")));
  ModelParameters parameters;
  ParameterReading reading = read_parameters(path.c_str(), parameters);
  EXPECT_EQ(reading.missed.why, MissedKey::INDENTED);
  EXPECT_EQ(reading.missed.line, 5);
}

// Takes in each .ini file of the folder, so a new example is checked without a change here.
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

// The carriage returns stand inside a key, inside a number and doubled before a newline; without
// them the text is two plain key lines.
TEST(ParameterFile, CarriageReturnsAnywhereAreDropped) {
  std::string text = "lam\rda_ad 0.\r1\r\nlamda_bio 0.2\r\r\n";
  ModelParameters p = parameters_from(text);
  EXPECT_EQ(p.lamda_ad, 0.1);
  EXPECT_EQ(p.lamda_bio, 0.2);
}

// Whatever the record holds, the lines written read back to the same record, bit for bit: doubles
// over the whole range with every kind of mantissa, subnormals, signed zeros and infinities, and
// integers of any sign.
TEST(ParameterFile, WrittenLinesReadBackToTheSameValues) {
  std::mt19937_64 engine(2026);
  // With no arguments the range is the whole of the type, so each 64-bit pattern can occur.
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_int_distribution<int> integers(INT_MIN, INT_MAX);
  const double special[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, 5e-324, 1e-310, 0.1, 1.0 / 3.0};
  for (int round = 0; round < 500; ++round) {
    ModelParameters p;
    int k = 0;
    for (const ParameterKey& key : PARAMETER_KEYS) {
      // The kind tells which of the two member pointers to use for this key.
      if (key.kind == KeyKind::INTEGER) {
        p.*key.integer_field = integers(engine);
        continue;
      }
      double value = std::bit_cast<double>(bits(engine));
      // NaN is replaced because the reader does not take "nan" as a number. Infinities stay in:
      // "inf" is refused too, but a decimal beyond the double range reads as infinite.
      if (std::isnan(value)) value = 1.5;
      // Every tenth round uses the special values, starting one further each time: the first real
      // key gets 0.0 in round 0 and -0.0 in round 10. Over the 50 such rounds each real key meets
      // all of them.
      if (round % 10 == 0) value = special[(round / 10 + k++) % std::size(special)];
      p.*key.real_field = value;
    }
    std::FILE* stream = std::tmpfile();
    write_parameter_lines(stream, p);
    // Moves back to the start; C also requires a repositioning between writing and reading on one
    // stream.
    std::rewind(stream);
    ModelParameters back;
    const ParameterReading reading = read_parameter_stream(stream, back);
    std::fclose(stream);
    // One index serves both arrays, as reading.keys follows the order of PARAMETER_KEYS.
    for (int i = 0; i < NKEYS; ++i) {
      const ParameterKey& key = PARAMETER_KEYS[i];
      SCOPED_TRACE(std::string(key.name) + " in round " + std::to_string(round));
      EXPECT_EQ(reading.keys[i], KeyScan::READ);
      if (key.kind == KeyKind::INTEGER) {
        EXPECT_EQ(back.*key.integer_field, p.*key.integer_field);
      } else {
        // Compared as bits because == calls 0.0 and -0.0 equal and would miss a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back.*key.real_field),
                  std::bit_cast<std::uint64_t>(p.*key.real_field));
      }
    }
  }
}

// A file that cannot be read is a failure handed back, naming the path as given, with the record
// untouched; the message is the program's one line.
TEST(ParameterFile, FileThatCannotBeOpenedIsAFailure) {
  // On Linux fopen can open a directory for reading, so a null result here needs a check beyond
  // fopen itself.
  EXPECT_EQ(open_input("/tmp", "r"), nullptr);
  for (const char* path : {"/nonexistent/settle.ini", "/tmp"}) {
    SCOPED_TRACE(path);
    ModelParameters p;
    // A mark that shows whether the failed read wrote to the record.
    p.lamda_ad = 7;
    ParameterReading reading = read_parameters(path, p);
    // Stops the test if there is no failure, since the next lines dereference it.
    ASSERT_TRUE(reading.failure.has_value());
    EXPECT_EQ(reading.failure->kind, FailureKind::CANNOT_OPEN);
    EXPECT_EQ(failure_message(*reading.failure), "Cannot open " + std::string(path) + ".\n");
    EXPECT_EQ(p.lamda_ad, 7);
  }
}

}  // namespace
}  // namespace settle
