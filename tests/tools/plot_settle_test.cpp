#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::golden_path;
using testing::make_temp_folder;
using testing::read_file;

// Width and height from a PNG's header chunk; 0 and 0 when the file is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR")) {
    return {0, 0};
  }
  auto word = [&bytes](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

TEST(PlotSettle, WritesTheFourPictures) {
  if (std::system("command -v Rscript > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Rscript is not installed (Debian packages r-base-core, r-cran-ggplot2)";
  }
  for (const char* name : {"simulate_1", "all_settle_early"}) {
    std::string folder = make_temp_folder();
    testing::write_file(folder + "/p.ini",
                        read_file(golden_path(std::string("decision/") + name + "/params.ini")));
    ASSERT_EQ(testing::run_binary(folder, "--seed 3 p.ini").status, 0);
    std::string command = "Rscript '" SETTLE_SOURCE_DIR "/tools/plot_settle.R' '" + folder +
                          "' > '" + folder + "/r.log' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(folder + "/r.log");
    for (const char* picture : {"settlement", "policy"}) {
      std::string png = read_file(folder + "/" + picture + ".png");
      EXPECT_EQ(png_size(png), std::make_pair(1200u, 825u)) << name << picture;
      std::string pdf = read_file(folder + "/" + picture + ".pdf");
      EXPECT_EQ(pdf.substr(0, 5), "%PDF-") << name << picture;
      EXPECT_NE(pdf.find("%%EOF"), std::string::npos) << name << picture;
    }
  }
}

}  // namespace
}  // namespace settle
