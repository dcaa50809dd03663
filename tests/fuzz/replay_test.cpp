#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_properties.h"
#include "support/test_support.h"

namespace settle {
namespace {

struct Target {
  const char* name;  // also the folder of its inputs under tests/fuzz/corpus
  std::string (*fault)(std::string_view input);
};

void PrintTo(const Target& target, std::ostream* os) {
  *os << target.name;
}

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

// The seeds from the examples and fixtures and every input that ever broke a promise, judged by
// the same check as the fuzz target, so a build without libFuzzer replays them too.
TEST_P(FuzzCorpus, EveryCommittedInputKeepsThePromises) {
  const Target& target = GetParam();
  std::filesystem::path folder =
      std::filesystem::path(SETTLE_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / target.name;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string input = testing::read_file(entry.path().string());
    EXPECT_EQ(target.fault(input), "") << target.name << "/" << entry.path().filename().string();
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no input under " << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzCorpus,
    ::testing::Values(Target{"parameter_reader", fuzz::parameter_reader_fault},
                      Target{"observations_reader", fuzz::observations_reader_fault},
                      Target{"decision_run", fuzz::decision_run_fault},
                      Target{"bounds_reader", fuzz::bounds_reader_fault},
                      Target{"option_parser", fuzz::option_parser_fault},
                      Target{"counts_reader", fuzz::counts_reader_fault},
                      Target{"fixed_keys", fuzz::fixed_keys_fault}),
    [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace settle
