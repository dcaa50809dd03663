// Every relative link of the README and the reference pages leads to a file of the sources, and
// every anchor to a heading of the page it names.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace settle {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;

// Collects the Markdown pages, picks the inline links out of each page's text with one pattern,
// and resolves every relative target against the folder of the page holding it. For a link with an
// anchor into a .md file, the headings of that file are turned into anchors and searched. Web and
// mail links are passed over.
const fs::path SOURCES = SETTLE_SOURCE_DIR;

std::vector<fs::path> documentation_pages() {
  std::vector<fs::path> pages = {SOURCES / "README.md", SOURCES / "tests/golden/README.md"};
  // The iterator does not descend, so pages in subfolders of docs/ are not collected.
  for (const fs::directory_entry& entry : fs::directory_iterator(SOURCES / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  return pages;
}

// The anchor that a Markdown renderer gives a heading: lower case, punctuation dropped, spaces
// as hyphens.
std::string anchor_of(const std::string& heading) {
  std::string anchor;
  // "Fit & trust" becomes "fit--trust": the '&' goes and both spaces stay as hyphens. The unsigned
  // type keeps bytes of UTF-8 letters valid for isalnum; they are copied unchanged.
  for (unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(c));
    } else if (c == ' ') {
      anchor += '-';
    } else if (c >= 0x80) {
      anchor += static_cast<char>(c);
    }
  }
  return anchor;
}

std::set<std::string> anchors_of(const fs::path& page) {
  std::set<std::string> anchors;
  bool in_code = false;
  for (const std::string& line : lines_of(read_file(page.string()))) {
    // Without this, a shell comment in a fenced block would pass for a heading.
    if (line.rfind("```", 0) == 0) in_code = !in_code;
    if (in_code || line.empty() || line[0] != '#') continue;
    std::size_t text = line.find_first_not_of('#');
    if (text == std::string::npos) continue;
    anchors.insert(anchor_of(line.substr(line.find_first_not_of(' ', text))));
  }
  return anchors;
}

TEST(Documentation, RelativeLinksLeadToFilesAndHeadings) {
  const std::regex link(R"(\]\(([^)\s#]*)(#[^)\s]*)?\))");
  int links = 0;
  for (const fs::path& page : documentation_pages()) {
    const std::string text = read_file(page.string());
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1];
      const std::string anchor = (*it)[2];
      if (target.rfind("http", 0) == 0 || target.rfind("mailto:", 0) == 0) continue;
      ++links;
      // An empty target, as in "](#start)", means the page itself.
      const fs::path file = target.empty() ? page : page.parent_path() / target;
      EXPECT_TRUE(fs::exists(file)) << page.filename() << " links to a missing " << target;
      // A failed EXPECT_TRUE does not stop the test, so existence is tested again before the
      // headings are read.
      if (anchor.empty() || !fs::exists(file) || file.extension() != ".md") continue;
      EXPECT_EQ(anchors_of(file).count(anchor.substr(1)), 1u)
          << page.filename() << " links to " << target << anchor << ", a heading it lacks";
    }
  }
  EXPECT_GT(links, 20) << "the link pattern no longer finds the pages' links";
}

}  // namespace
}  // namespace settle
