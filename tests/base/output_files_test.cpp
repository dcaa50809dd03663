/*
 * Exercises open_outputs and close_outputs against real files in fresh temporary folders, with
 * error text captured in a tmpfile stream. Opening either fills in a stream and a temporary path
 * per output or refuses the whole set; text then goes into the streams, and closing moves the
 * temporaries onto their targets. The tests look at the folder between and after these steps,
 * since the rule under test is all or nothing: a failure leaves old contents in place and no
 * temporary behind. Comparing the folder's full listing is what exposes a stray file.
 */
#include "base/output_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace settle {
namespace {

using testing::contents_of;
using testing::make_temp_folder;
using testing::read_file;
using testing::write_file;

// Sorted because readdir promises no order, so that tests can compare whole lists. Names starting
// with a dot are kept, apart from the two folder entries; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = dir == nullptr ? nullptr : readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir != nullptr) closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, which examines the link itself; stat would follow it and report on the target. A
// missing path gives false.
bool is_link(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Opens, writes `text` to each and closes; the result of close_outputs.
bool write_outputs(std::vector<OutputFile>& files, const std::string& text, std::FILE* err) {
  // After a refused open there are no streams to write to, so the files are left alone.
  if (!open_outputs(files, {}, err)) return false;
  for (const OutputFile& file : files) std::fputs(text.c_str(), file.stream);
  return close_outputs(files, err);
}

TEST(OutputFiles, LinksAreWrittenThroughAndStayLinks) {
  std::string folder = make_temp_folder();
  mkdir((folder + "/real").c_str(), 0755);
  write_file(folder + "/real/old.txt", "old");
  // A chain of two relative links to an existing file, and a link to a file not yet there.
  symlink("real/old.txt", (folder + "/inner.txt").c_str());
  // A relative link is resolved from the folder that holds it, so outer.txt leads to inner.txt and
  // from there to real/old.txt.
  symlink("inner.txt", (folder + "/outer.txt").c_str());
  symlink("real/new.txt", (folder + "/dangling.txt").c_str());
  std::vector<OutputFile> files = {{folder + "/outer.txt"}, {folder + "/dangling.txt"}};
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(open_outputs(files, {}, err));
  std::string pid = std::to_string(getpid());
  // The temporary lies beside the file at the end of the chain, not beside the link: a rename onto
  // the link's own name would replace the link, and a rename cannot cross file systems.
  EXPECT_EQ(files[0].temporary, folder + "/real/old.txt.settle-tmp-" + pid);
  EXPECT_EQ(files[1].temporary, folder + "/real/new.txt.settle-tmp-" + pid);
  EXPECT_EQ(read_file(folder + "/real/old.txt"), "old");  // untouched until the close
  for (const OutputFile& file : files) std::fputs("new", file.stream);
  ASSERT_TRUE(close_outputs(files, err));
  EXPECT_EQ(contents_of(err), "");
  EXPECT_EQ(read_file(folder + "/real/old.txt"), "new");
  EXPECT_EQ(read_file(folder + "/real/new.txt"), "new");
  for (const char* link : {"/inner.txt", "/outer.txt", "/dangling.txt"}) {
    EXPECT_TRUE(is_link(folder + link)) << link;
  }
  EXPECT_EQ(entries(folder + "/real"), (std::vector<std::string>{"new.txt", "old.txt"}));
  std::fclose(err);
}

TEST(OutputFiles, ReplacedFileKeepsItsMode) {
  std::string folder = make_temp_folder();
  write_file(folder + "/kept.txt", "old");
  // 0604 is a mode that a newly created file would hardly get from a usual umask, so finding it
  // afterwards shows it was carried over.
  chmod((folder + "/kept.txt").c_str(), 0604);
  std::vector<OutputFile> files = {{folder + "/kept.txt"}};
  ASSERT_TRUE(write_outputs(files, "new", stderr));
  struct stat info {};
  ASSERT_EQ(stat((folder + "/kept.txt").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(read_file(folder + "/kept.txt"), "new");
}

TEST(OutputFiles, OneOutputNotWrittenInFullLeavesEveryTarget) {
  std::string folder = make_temp_folder();
  write_file(folder + "/a.txt", "old a");
  // /dev/full opens normally but fails writes for want of space. It stands between an existing
  // target and a new one, so both neighbours must be held back.
  std::vector<OutputFile> files = {{folder + "/a.txt"}, {"/dev/full"}, {folder + "/b.txt"}};
  std::FILE* err = std::tmpfile();
  // 65536 characters overflow a usual stdio buffer, so the error may strike during fputs, whose
  // result write_outputs ignores; close_outputs still has to report it.
  EXPECT_FALSE(write_outputs(files, std::string(1 << 16, 'x'), err));
  EXPECT_EQ(contents_of(err), "Cannot write /dev/full.\n");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(read_file(folder + "/a.txt"), "old a");
  std::fclose(err);
}

TEST(OutputFiles, RefusalsComeBeforeAnyFileIsMade) {
  struct Case {
    const char* name;
    std::vector<std::string> outputs;  // under the folder
    const char* err;
  } cases[] = {
      {"one new file by two names",
       {"first.txt", "x.txt", "./x.txt"},
       "Cannot write @/./x.txt: it must not be the same file as @/x.txt.\n"},
      {"links that go round", {"first.txt", "loop_a"}, "Cannot open @/loop_a.\n"},
      {"a folder", {"first.txt", "sub"}, "Cannot open @/sub.\n"},
      {"a missing folder", {"first.txt", "none/x.txt"}, "Cannot open @/none/x.txt.\n"},
  };
  for (const Case& c : cases) {
    std::string folder = make_temp_folder();
    write_file(folder + "/first.txt", "old");
    symlink("loop_b", (folder + "/loop_a").c_str());
    symlink("loop_a", (folder + "/loop_b").c_str());
    mkdir((folder + "/sub").c_str(), 0755);
    std::vector<OutputFile> files;
    for (const std::string& output : c.outputs) files.push_back({folder + "/" + output});
    std::FILE* err = std::tmpfile();
    EXPECT_FALSE(open_outputs(files, {}, err)) << c.name;
    std::string want = c.err;
    // Puts the folder in place of each '@'. The search restarts from the beginning, so the
    // folder's path must hold no '@' itself.
    for (std::size_t at = want.find('@'); at != std::string::npos; at = want.find('@')) {
      want.replace(at, 1, folder);
    }
    EXPECT_EQ(contents_of(err), want) << c.name;
    // first.txt could be opened by itself, yet no temporary for it may appear when a later output
    // is refused.
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"first.txt", "loop_a", "loop_b", "sub"}))
        << c.name;
    for (const OutputFile& file : files) EXPECT_EQ(file.stream, nullptr) << c.name;
    std::fclose(err);
  }
}

// Something that makes a rename fail, done to a folder between the writing and the close.
TEST(OutputFiles, ARenameThatWouldFailReplacesNothing) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& folder);
  } cases[] = {
      {"the last target became a folder",
       [](const std::string& folder) {
         // The old file has to go first, as mkdir fails on a name in use. A file cannot then be
         // renamed onto the folder.
         unlink((folder + "/c.txt").c_str());
         mkdir((folder + "/c.txt").c_str(), 0755);
       }},
      {"the last temporary is gone",
       [](const std::string& folder) {
         unlink((folder + "/c.txt.settle-tmp-" + std::to_string(getpid())).c_str());
       }},
  };
  for (const Case& c : cases) {
    std::string folder = make_temp_folder();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(folder + "/" + name, "old");
    std::vector<OutputFile> files = {{folder + "/a.txt"}, {folder + "/b.txt"}, {folder + "/c.txt"}};
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(open_outputs(files, {}, err)) << c.name;
    for (const OutputFile& file : files) std::fputs("new", file.stream);
    c.spoil(folder);
    EXPECT_FALSE(close_outputs(files, err)) << c.name;
    EXPECT_EQ(contents_of(err), "Cannot write " + folder + "/c.txt.\n") << c.name;
    // Only c.txt is spoiled, and it comes last: renaming in order until one failed would already
    // have replaced a.txt and b.txt.
    EXPECT_EQ(read_file(folder + "/a.txt"), "old") << c.name;
    EXPECT_EQ(read_file(folder + "/b.txt"), "old") << c.name;
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})) << c.name;
    std::fclose(err);
  }
}

// A name too long for "<name>.settle-tmp-<pid>" gets a temporary of its own name cut short,
// never inside a character, and the output appears under its full name.
TEST(OutputFiles, NamesUpToTheLongestAllowedAreWritten) {
  std::string accented;
  while (accented.size() < 250) accented += "\xc3\xa9";  // é, two bytes
  // The suffix takes 12 bytes plus the pid's digits. With a three-digit pid, 240 bytes remain for
  // the name, so 240 fits and 241 is the first to be cut; longer pids cut both.
  for (const std::string& leaf :
       {std::string(240, 'n'), std::string(241, 'n'), std::string(255, 'n'), accented}) {
    std::string folder = make_temp_folder();
    std::vector<OutputFile> files = {{folder + "/" + leaf}};
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(open_outputs(files, {}, err)) << leaf.size() << contents_of(err);
    std::string temporary = files[0].temporary.substr(folder.size() + 1);
    std::string suffix = ".settle-tmp-" + std::to_string(getpid());
    EXPECT_LE(temporary.size(), 255u) << leaf.size();
    // Stops here if the name is shorter than the suffix, since the unsigned subtraction below
    // would wrap.
    ASSERT_GE(temporary.size(), suffix.size());
    std::string kept = temporary.substr(0, temporary.size() - suffix.size());
    EXPECT_EQ(temporary.substr(kept.size()), suffix);
    EXPECT_EQ(leaf.compare(0, kept.size(), kept), 0) << leaf.size();
    std::size_t room = 255 - suffix.size();
    // Clearing the lowest bit rounds down to an even count, as each character takes two bytes: a
    // four-digit pid leaves 239, hence 238 bytes or 119 characters.
    if (leaf == accented) room &= ~std::size_t{1};  // a cut may only drop whole characters
    EXPECT_EQ(kept.size(), std::min(leaf.size(), room)) << leaf.size();
    std::fputs("whole", files[0].stream);
    EXPECT_TRUE(close_outputs(files, err));
    EXPECT_EQ(read_file(folder + "/" + leaf), "whole");
    EXPECT_EQ(entries(folder), std::vector<std::string>{leaf});
    std::fclose(err);
  }
}

}  // namespace
}  // namespace settle
