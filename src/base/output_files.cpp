#include "base/output_files.h"

#include <sys/stat.h>

namespace settle {

namespace {

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_open_file(std::FILE* a, std::FILE* b) {
  struct stat first {};
  struct stat second {};
  return fstat(fileno(a), &first) == 0 && fstat(fileno(b), &second) == 0 &&
         same_identity(first, second);
}

void report_same(const std::string& output, const std::string& other, std::FILE* err) {
  std::fprintf(err, "Cannot write %s: it must not be the same file as %s.\n", output.c_str(),
               other.c_str());
}

void close_all(std::span<OutputFile> files) {
  for (OutputFile& file : files) {
    if (file.stream != nullptr) std::fclose(file.stream);
    file.stream = nullptr;
  }
}

// Two streams on one file each write from their own position, so the later one would overwrite
// the other's output.
const OutputFile* earlier_same_file(std::span<OutputFile> files, std::size_t i) {
  for (std::size_t j = 0; j < i; ++j) {
    if (same_open_file(files[i].stream, files[j].stream)) return &files[j];
  }
  return nullptr;
}

}  // namespace

bool same_existing_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISREG(first.st_mode) &&
         same_identity(first, second);
}

bool open_outputs(std::span<OutputFile> files, std::span<const std::string> inputs,
                  std::FILE* err) {
  for (const OutputFile& file : files) {
    for (const std::string& input : inputs) {
      if (!same_existing_file(file.name, input)) continue;
      report_same(file.name, input, err);
      return false;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].stream = std::fopen(files[i].name.c_str(), "w");
    if (files[i].stream == nullptr) {
      std::fprintf(err, "Cannot open %s.\n", files[i].name.c_str());
      close_all(files);
      return false;
    }
    if (const OutputFile* earlier = earlier_same_file(files, i)) {
      report_same(files[i].name, earlier->name, err);
      close_all(files);
      return false;
    }
  }
  return true;
}

bool close_outputs(std::span<OutputFile> files, std::FILE* err) {
  bool written = true;
  for (OutputFile& file : files) {
    if (file.stream == nullptr) continue;
    bool complete = std::ferror(file.stream) == 0;
    if (std::fclose(file.stream) != 0) complete = false;
    file.stream = nullptr;
    if (!complete) std::fprintf(err, "Cannot write %s.\n", file.name.c_str());
    written = written && complete;
  }
  return written;
}

}  // namespace settle
