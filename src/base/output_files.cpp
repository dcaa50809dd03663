#include "base/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/temporary_files.h"

namespace settle {

namespace {

constexpr int MAX_LINK_HOPS = 40;

// Where a file is, or would be created: an existing file by its inode, a new one by its folder's
// inode and its name there, so two names of one new file are found the same too.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string leaf;  // empty for an existing file
};

// What open_outputs found out about one output before anything is created.
struct OutputPlan {
  FileIdentity identity;
  bool direct = false;    // not a regular file: written as it is
  bool replaces = false;  // an existing regular file, whose mode and owner the new one keeps
  struct stat existing {};
};

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.leaf == b.leaf;
}

void report_same(const std::string& output, const std::string& other, std::FILE* err) {
  std::fprintf(err, "Cannot write %s: it must not be the same file as %s.\n", output.c_str(),
               other.c_str());
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path`, so that the temporary goes beside the file that is replaced
// and the link stays; false when the links go round.
bool follow_links(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    char link[4096];
    ssize_t length = readlink(target.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof link) return false;
    std::string to(link, static_cast<std::size_t>(length));
    std::size_t slash = target.rfind('/');
    target = to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
  }
  return false;
}

// Fills the plan of one output; false when it cannot be written: links that go round, a folder,
// an existing file or a folder the user may not write, a folder that does not exist.
bool plan_output(OutputFile& file, OutputPlan& plan) {
  if (!follow_links(file.name, file.target)) return false;
  struct stat info {};
  bool exists = stat(file.target.c_str(), &info) == 0;
  int stat_error = errno;
  if (exists) {
    plan.identity = {info.st_dev, info.st_ino, ""};
    if (S_ISDIR(info.st_mode)) return false;
    if (!S_ISREG(info.st_mode)) return plan.direct = true;
    plan.replaces = true;
    plan.existing = info;
    return access(file.target.c_str(), W_OK) == 0 &&
           access(folder_of(file.target).c_str(), W_OK | X_OK) == 0;
  }
  std::string leaf = leaf_of(file.target);
  if (stat_error != ENOENT || leaf.empty() || leaf == "." || leaf == "..") return false;
  std::string folder = folder_of(file.target);
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  plan.identity = {info.st_dev, info.st_ino, leaf};
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

void remove_temporary(OutputFile& file) {
  if (file.temporary.empty()) return;
  unlink(file.temporary.c_str());
  forget_temporary_file(file.slot);
  file.temporary.clear();
  file.slot = -1;
}

// The temporary's name beside the target: "<target>.settle-tmp-<pid>[-<attempt>]". Where that is
// longer than a name may be in the folder, the target's own name is cut (never inside a UTF-8
// character) so that the whole fits; the process number and the attempt keep it apart from others.
std::string temporary_name(const std::string& target, int attempt) {
  std::string suffix = ".settle-tmp-" + std::to_string(getpid());
  if (attempt > 0) {
    suffix += '-';
    suffix += std::to_string(attempt);
  }
  std::string leaf = leaf_of(target);
  long most = pathconf(folder_of(target).c_str(), _PC_NAME_MAX);
  if (most <= 0) most = 255;
  const std::size_t limit = static_cast<std::size_t>(most);
  const std::size_t room = limit > suffix.size() ? limit - suffix.size() : 0;
  if (leaf.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
    leaf.resize(cut);
  }
  std::size_t slash = target.rfind('/');
  std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  return prefix + leaf + suffix;
}

// Creates the file, registered in the table before any signal can come, under a name no other run
// uses; false when it cannot be had.
bool create_exclusive(OutputFile& file) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A file of this name is left by a killed run whose process number came round again.
    std::string name = temporary_name(file.target, attempt);
    int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno == EEXIST) continue;
    if (descriptor < 0) return false;
    file.temporary = name;
    file.slot = register_temporary_file(name);
    file.stream = file.slot < 0 ? nullptr : fdopen(descriptor, "w");
    if (file.stream != nullptr) return true;
    close(descriptor);
    remove_temporary(file);
    return false;
  }
  return false;
}

bool create_temporary(OutputFile& file, const OutputPlan& plan) {
  sigset_t previous;
  hold_signals(previous);
  bool created = create_exclusive(file);
  release_signals(previous);
  if (!created || !plan.replaces) return created;
  // The replaced file keeps its permissions, and its owner where the system lets us keep it.
  int descriptor = fileno(file.stream);
  fchmod(descriptor, plan.existing.st_mode & 07777);
  if (plan.existing.st_uid != geteuid() || plan.existing.st_gid != getegid()) {
    if (fchown(descriptor, plan.existing.st_uid, plan.existing.st_gid) != 0) {
      // The new file then belongs to this run's user, as one it created would.
    }
  }
  return true;
}

void discard_all(std::span<OutputFile> files) {
  for (OutputFile& file : files) {
    if (file.stream != nullptr) std::fclose(file.stream);
    file.stream = nullptr;
    remove_temporary(file);
  }
}

// Checks every output against the inputs, itself and the earlier outputs; nothing is created.
bool plan_outputs(std::span<OutputFile> files, std::span<const std::string> inputs,
                  std::vector<OutputPlan>& plans, std::FILE* err) {
  for (const OutputFile& file : files) {
    for (const std::string& input : inputs) {
      if (!same_existing_file(file.name, input)) continue;
      report_same(file.name, input, err);
      return false;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!plan_output(files[i], plans[i])) {
      std::fprintf(err, "Cannot open %s.\n", files[i].name.c_str());
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      // Two streams on one file each write from their own position, so the later one would
      // overwrite the other's output.
      if (!same_identity(plans[i].identity, plans[j].identity)) continue;
      report_same(files[i].name, files[j].name, err);
      return false;
    }
  }
  return true;
}

// Whether the temporary can still be renamed onto its target: it is there, the target is not a
// folder, and the target's folder still lets this user replace a name in it.
bool can_rename(const OutputFile& file) {
  struct stat info {};
  if (lstat(file.temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::string folder = folder_of(file.target);
  struct stat folder_info {};
  if (stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode) ||
      access(folder.c_str(), W_OK | X_OK) != 0) {
    return false;
  }
  if (lstat(file.target.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) return false;
  // In a folder with the sticky bit (such as /tmp) only the owner of a file, or of the folder,
  // may replace it.
  uid_t user = geteuid();
  return (folder_info.st_mode & S_ISVTX) == 0 || user == 0 || info.st_uid == user ||
         folder_info.st_uid == user;
}

}  // namespace

void discard_outputs(std::span<OutputFile> files) {
  discard_all(files);
}

bool same_existing_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISREG(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool open_outputs(std::span<OutputFile> files, std::span<const std::string> inputs,
                  std::FILE* err) {
  std::vector<OutputPlan> plans(files.size());
  if (!plan_outputs(files, inputs, plans, err)) return false;
  // The temporaries first: until the last of them is had, no output has been touched.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (plans[i].direct || create_temporary(files[i], plans[i])) continue;
    std::fprintf(err, "Cannot open %s.\n", files[i].name.c_str());
    discard_all(files);
    return false;
  }
  for (OutputFile& file : files) {
    if (!file.temporary.empty()) continue;
    file.stream = std::fopen(file.name.c_str(), "w");
    if (file.stream != nullptr) continue;
    std::fprintf(err, "Cannot open %s.\n", file.name.c_str());
    discard_all(files);
    return false;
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
  sigset_t previous;
  hold_signals(previous);
  // Every rename that can be seen to fail is seen before the first is made, so that such a failure
  // replaces nothing.
  for (const OutputFile& file : files) {
    if (!written) break;
    if (file.temporary.empty() || can_rename(file)) continue;
    std::fprintf(err, "Cannot write %s.\n", file.name.c_str());
    written = false;
  }
  std::string replaced;
  for (OutputFile& file : files) {
    if (file.temporary.empty()) continue;
    if (written && rename(file.temporary.c_str(), file.target.c_str()) == 0) {
      forget_temporary_file(file.slot);
      file.temporary.clear();
      file.slot = -1;
      if (!replaced.empty()) replaced += ", ";
      replaced += file.name;
      continue;
    }
    if (written && replaced.empty()) std::fprintf(err, "Cannot write %s.\n", file.name.c_str());
    if (written && !replaced.empty()) {
      std::fprintf(err, "Cannot write %s; already replaced by this run: %s.\n", file.name.c_str(),
                   replaced.c_str());
    }
    written = false;
    remove_temporary(file);
  }
  release_signals(previous);
  return written;
}

}  // namespace settle
