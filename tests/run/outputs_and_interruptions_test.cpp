// Runs that are interrupted, refused or started with odd standard streams, each as a real process:
// an interrupted or refused run leaves the files of the earlier good run as they were and no
// temporary file; a run with closed standard descriptors writes exactly the files of a run with
// them open; option values and inputs that cannot be used end with their message and status.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace settle {
namespace {

using testing::Connection;
using testing::Ending;
using testing::golden_path;
using testing::make_temp_folder;
using testing::read_file;
using testing::SpawnedRun;
using testing::Streams;
using testing::write_file;

using Setup = std::function<void(const std::string& folder)>;

enum class Check {
  FOLDER_UNCHANGED,      // every file the setup left is as it was, and nothing was added
  SAME_AS_OPEN_STREAMS,  // the files are those of a reference run with every stream open
};

struct Case {
  const char* name;
  Setup setup;
  const char* arguments;
  Streams streams{};
  int send = 0;                  // a signal sent once the conditions below hold; 0 for none
  const char* temporaries = "";  // outputs whose temporary files must exist before it is sent
  const char* wait_text = "";    // text that must be on standard output or error before it is sent
  int want_signal = 0;           // the signal that must end the run; 0: it must exit
  int want_status = 0;
  const char* want_err = nullptr;  // the whole of standard error, where it is checked
  Check check = Check::FOLDER_UNCHANGED;
  const char* reference = nullptr;  // arguments of the reference run, when not the row's
  const char* renamed = nullptr;    // "A B": the row's file A is the reference run's file B
  bool unprivileged = false;        // run as a user who may not write files the setup made 0444
  const char* wrapper = "";         // words that run the binary under a limit
  Setup act =
      nullptr;  // done to the folder once the conditions hold; then the held input is closed
};

constexpr double CONDITION_SECONDS = 30;
constexpr double ENDING_SECONDS = 60;

std::string with_line(std::string text, const std::string& key, const std::string& line) {
  std::size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) std::abort();  // a row that edits nothing would test nothing
  text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
  return text;
}

std::string example_parameters() {
  return read_file(std::string(SETTLE_SOURCE_DIR) + "/examples/default.ini");
}

std::string noisy_fit() {
  return read_file(golden_path("fit/noisy_fit/fit.ini"));
}

void run_or_fail(const std::string& folder, const std::string& arguments) {
  testing::BinaryRun run = testing::run_binary(folder, arguments);
  if (run.status != 0) ADD_FAILURE() << "the earlier run " << arguments << " ended " << run.status;
}

// A decision run of the worked example has written its three outputs; the row's run.ini holds
// other parameters, so that its outputs would differ from these.
Setup after_decision_run(std::string (*run_ini)()) {
  return [run_ini](const std::string& folder) {
    write_file(folder + "/good.ini", read_file(golden_path("decision/worked_example/params.ini")));
    run_or_fail(folder, "--seed 1 good.ini");
    write_file(folder + "/run.ini", run_ini());
  };
}

std::string long_decision_run() {
  return with_line(example_parameters(), "simulate", "simulate 2000000");  // minutes of simulation
}

void fit_inputs(const std::string& folder) {
  write_file(folder + "/fit.ini", noisy_fit());
  write_file(folder + "/observed.txt", read_file(golden_path("fit/noisy_fit/observed.txt")));
}

// A short fit has written its report and its fitted file; long.ini, with 100 replicates per
// evaluation and many restarts, is a fit of minutes.
Setup after_fit() {
  return [](const std::string& folder) {
    fit_inputs(folder);
    run_or_fail(folder, "--seed 1 --fit-report r.tsv --write-fitted f.ini fit.ini");
    write_file(folder + "/long.ini", with_line(noisy_fit(), "fitmodel", "fitmodel 100"));
  };
}

Setup after_decision_run_with_read_only_statistics() {
  return [](const std::string& folder) {
    after_decision_run(example_parameters)(folder);
    chmod(folder.c_str(), 0777);
    for (const char* file : {"larv_hab.txt", "d_matrix.txt"}) {
      chmod((folder + "/" + file).c_str(), 0666);
    }
    chmod((folder + "/settle.txt").c_str(), 0444);
  };
}

void decision_inputs(const std::string& folder) {
  write_file(folder + "/p.ini", read_file(golden_path("decision/worked_example/params.ini")));
}

void fifo_parameter_file(const std::string& folder) {
  mkfifo((folder + "/p.ini").c_str(), 0644);
}

void fifo_observations(const std::string& folder) {
  write_file(folder + "/fit.ini", noisy_fit());
  mkfifo((folder + "/observed.txt").c_str(), 0644);
}

// A socket's file stays after the socket is closed; nothing listens on it.
void socket_parameter_file(const std::string& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder + "/p.ini";
  if (path.size() >= sizeof address.sun_path) std::abort();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::abort();
  }
  close(s);
}

void nothing(const std::string&) {}

const Streams HELD_INPUT{.in = Connection::HELD_PIPE};
const Streams QUIET_HELD_INPUT{.in = Connection::HELD_PIPE, .out = Connection::NULL_DEVICE};

// The statistics file's name now leads to a folder, onto which no file can be renamed.
void statistics_becomes_a_folder(const std::string& folder) {
  unlink((folder + "/settle.txt").c_str());
  mkdir((folder + "/settle.txt").c_str(), 0755);
}

// A name of 250 bytes, longer than leaves room for ".settle-tmp-<pid>" in 255.
const std::string LONG_NAME(250, 'f');
const std::string LONG_NAME_ARGUMENTS = "--seed 1 --write-fitted " + LONG_NAME + " fit.ini";
const std::string LONG_NAME_RENAMED = LONG_NAME + " f.ini";
const Streams FULL_OUTPUT{.out = Connection::FULL_DEVICE};

const Case CASES[] = {
    // Signals: the earlier outputs stay, the temporaries go, the run ends as the signal ends it.
    {.name = "SIGINT during a long decision run",
     .setup = after_decision_run(long_decision_run),
     .arguments = "--seed 1 run.ini",
     .send = SIGINT,
     .temporaries = "larv_hab.txt d_matrix.txt settle.txt",
     .wait_text = "Rep: ",  // the simulation has begun: larv_hab.txt and d_matrix.txt are whole
     .want_signal = SIGINT},
    {.name = "SIGTERM during a long decision run",
     .setup = after_decision_run(long_decision_run),
     .arguments = "--seed 1 run.ini",
     .send = SIGTERM,
     .temporaries = "larv_hab.txt d_matrix.txt settle.txt",
     .wait_text = "Rep: ",
     .want_signal = SIGTERM},
    {.name = "SIGHUP during a long decision run",
     .setup = after_decision_run(long_decision_run),
     .arguments = "--seed 1 run.ini",
     .send = SIGHUP,
     .temporaries = "larv_hab.txt d_matrix.txt settle.txt",
     .wait_text = "Rep: ",
     .want_signal = SIGHUP},
    {.name = "SIGINT at the key wait",
     .setup = after_decision_run(example_parameters),
     .arguments = "--seed 1 run.ini",
     .streams = HELD_INPUT,
     .send = SIGINT,
     .temporaries = "larv_hab.txt d_matrix.txt settle.txt",
     .wait_text = "\t\t\tTIME",  // the chart is on the console
     .want_signal = SIGINT},
    {.name = "SIGTERM at the key wait",
     .setup = after_decision_run(example_parameters),
     .arguments = "--seed 1 run.ini",
     .streams = HELD_INPUT,
     .send = SIGTERM,
     .temporaries = "larv_hab.txt d_matrix.txt settle.txt",
     .wait_text = "\t\t\tTIME",
     .want_signal = SIGTERM},
    {.name = "SIGPIPE on a closed pipe",
     .setup = after_decision_run(long_decision_run),
     .arguments = "--seed 1 run.ini",
     .streams = {.out = Connection::READERLESS_PIPE},
     .want_signal = SIGPIPE},
    {.name = "SIGINT during a fit with a report and a fitted file",
     .setup = after_fit(),
     .arguments = "--seed 1 --restarts 1000 --fit-report r.tsv --write-fitted f.ini long.ini",
     .send = SIGINT,
     .temporaries = "r.tsv f.ini",
     .want_signal = SIGINT},
    // Refused and failed runs touch no output.
    {.name = "statistics onto d_matrix.txt",
     .setup = after_decision_run(example_parameters),
     .arguments = "--seed 1 run.ini d_matrix.txt",
     .want_status = 1,
     .want_err = "Cannot write d_matrix.txt: it must not be the same file as d_matrix.txt.\n"},
    {.name = "statistics in a missing folder",
     .setup = after_decision_run(example_parameters),
     .arguments = "--seed 1 run.ini no/such/s.txt",
     .want_status = 1,
     .want_err = "Cannot open no/such/s.txt.\n"},
    {.name = "statistics on a full device",
     .setup = after_decision_run(example_parameters),
     .arguments = "--seed 1 run.ini /dev/full",
     .want_status = 1,
     .want_err = "Cannot write /dev/full.\n"},
    {.name = "statistics file the user may not write",
     .setup = after_decision_run_with_read_only_statistics(),
     .arguments = "--seed 1 run.ini",
     .want_status = 1,
     .want_err = "Cannot open settle.txt.\n",
     .unprivileged = true},
    {.name = "fitted file in a missing folder",
     .setup = after_fit(),
     .arguments = "--seed 1 --fit-report r.tsv --write-fitted no/such/f.ini fit.ini",
     .want_status = 1,
     .want_err = "Cannot open no/such/f.ini.\n"},
    {.name = "file-size limit below larv_hab.txt",
     .setup = after_decision_run(example_parameters),
     .arguments = "--seed 1 run.ini",
     .streams = {.out = Connection::NULL_DEVICE},
     .want_status = 1,
     .want_err = "Cannot write larv_hab.txt.\n",
     .wrapper = "/usr/bin/prlimit --fsize=10240"},
    {.name = "statistics path made a folder before the renames",
     .setup = after_decision_run(example_parameters),
     .arguments = "--seed 1 run.ini",
     .streams = QUIET_HELD_INPUT,
     .temporaries = "larv_hab.txt d_matrix.txt settle.txt",
     .want_status = 1,
     .want_err = "Cannot write settle.txt.\n",
     .act = statistics_becomes_a_folder},
    {.name = "fitted file with a name of 250 bytes",
     .setup = fit_inputs,
     .arguments = LONG_NAME_ARGUMENTS.c_str(),
     .check = Check::SAME_AS_OPEN_STREAMS,
     .reference = "--seed 1 --write-fitted f.ini fit.ini",
     .renamed = LONG_NAME_RENAMED.c_str()},
    // Closed standard descriptors: no output file takes their place.
    {.name = "standard error closed in a fit",
     .setup = fit_inputs,
     .arguments = "--seed 1 --fit-report r.tsv --write-fitted f.ini fit.ini",
     .streams = {.err = Connection::CLOSED},
     .check = Check::SAME_AS_OPEN_STREAMS},
    {.name = "standard output closed in a decision run",
     .setup = decision_inputs,
     .arguments = "--seed 1 p.ini",
     .streams = {.out = Connection::CLOSED},
     .want_err = "",
     .check = Check::SAME_AS_OPEN_STREAMS},
    {.name = "all three standard descriptors closed in a decision run",
     .setup = decision_inputs,
     .arguments = "--seed 1 p.ini",
     .streams = {.in = Connection::CLOSED, .out = Connection::CLOSED, .err = Connection::CLOSED},
     .check = Check::SAME_AS_OPEN_STREAMS},
    // Option values that begin with --.
    {.name = "fitted file named by the next option",
     .setup = fit_inputs,
     .arguments = "--seed 1 --write-fitted --help fit.ini",
     .want_status = 2,
     .want_err = "Option --write-fitted needs a value: a file name, not the option --help.\n"},
    {.name = "report named by the next option",
     .setup = fit_inputs,
     .arguments = "--fit-report --seed 5 fit.ini",
     .want_status = 2,
     .want_err = "Option --fit-report needs a value: a file name, not the option --seed.\n"},
    {.name = "seed taken from the next option",
     .setup = fit_inputs,
     .arguments = "--seed --restarts 2 fit.ini",
     .want_status = 2,
     .want_err = "Option --seed needs a value: a whole number from 0 to 2147483647, not the "
                 "option --restarts.\n"},
    {.name = "fitted file with a name that begins with --",
     .setup = fit_inputs,
     .arguments = "--seed 1 --write-fitted=--odd-name fit.ini",
     .check = Check::SAME_AS_OPEN_STREAMS,
     .reference = "--seed 1 --write-fitted f.ini fit.ini",
     .renamed = "--odd-name f.ini"},
    // A failed write of the usage or the version.
    {.name = "usage on a full device",
     .setup = nothing,
     .arguments = "--help",
     .streams = FULL_OUTPUT,
     .want_status = 1,
     .want_err = "Cannot write standard output.\n"},
    {.name = "version on a full device",
     .setup = nothing,
     .arguments = "--version",
     .streams = FULL_OUTPUT,
     .want_status = 1,
     .want_err = "Cannot write standard output.\n"},
    // Inputs that are not regular files are refused at once, without waiting for a writer.
    {.name = "FIFO as parameter file",
     .setup = fifo_parameter_file,
     .arguments = "p.ini",
     .want_status = 1,
     .want_err = "Cannot open p.ini.\n"},
    {.name = "FIFO as observed.txt",
     .setup = fifo_observations,
     .arguments = "--seed 1 fit.ini",
     .want_status = 1,
     .want_err = "Cannot open observed.txt.\n"},
    {.name = "socket as parameter file",
     .setup = socket_parameter_file,
     .arguments = "p.ini",
     .want_status = 1,
     .want_err = "Cannot open p.ini.\n"},
};

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Every entry of a folder but the captured console streams: a regular file by its mode and
// contents, anything else by its kind.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == ".stdout" || name == ".stderr") continue;
    struct stat info {};
    lstat((folder + "/" + name).c_str(), &info);
    std::string mode = std::to_string(info.st_mode & 07777) + " ";
    files[name] = S_ISREG(info.st_mode)
                      ? mode + read_file(folder + "/" + name)
                      : "<not a regular file: " + std::to_string(info.st_mode) + ">";
  }
  closedir(dir);
  return files;
}

// The names that differ between two snapshots, or empty when they agree.
std::string differences(const std::map<std::string, std::string>& want,
                        const std::map<std::string, std::string>& got) {
  std::string names;
  for (const auto& [name, contents] : want) {
    auto found = got.find(name);
    if (found == got.end()) names += " " + name + " (gone)";
    if (found != got.end() && found->second != contents) names += " " + name + " (changed)";
  }
  for (const auto& [name, contents] : got) {
    if (!want.contains(name)) names += " " + name + " (added)";
  }
  return names;
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool conditions_hold(const Case& c, const std::string& folder, pid_t pid) {
  for (const std::string& output : words_of(c.temporaries)) {
    if (!file_exists(folder + "/" + output + ".settle-tmp-" + std::to_string(pid))) return false;
  }
  std::string console = read_file(folder + "/.stdout") + read_file(folder + "/.stderr");
  return console.find(c.wait_text) != std::string::npos;
}

// Sends the row's signal once its conditions hold; false, with the run killed, when they never
// do or the run ends first.
// A row that acts on the folder instead leaves in `acted_on` the folder as the act left it, and
// then lets the run go on.
bool signal_when_ready(const Case& c, const std::string& folder, SpawnedRun& run,
                       std::map<std::string, std::string>* acted_on) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(CONDITION_SECONDS);
  while (!conditions_hold(c, folder, run.pid)) {
    if (testing::poll_ending(run).ended) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      testing::wait_for_end(run, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (c.act != nullptr) {
    c.act(folder);
    *acted_on = snapshot(folder);
    close(run.held_input);
    run.held_input = -1;
    return true;
  }
  kill(run.pid, c.send);
  return true;
}

// As root, which writes past chmod 0444, the words that run the binary as the user nobody; an
// ordinary user needs none. False when neither can be arranged.
bool unprivileged_prefix(const std::string& folder, std::vector<std::string>& prefix) {
  if (geteuid() != 0) return true;
  prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  std::string probe = "cd '" + folder +
                      "' && /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" +
                      SETTLE_BINARY + "' 2>/dev/null";
  return std::system(probe.c_str()) == 0;
}

std::string ending_text(const Ending& ending) {
  if (!ending.ended) return "did not end in time";
  if (ending.signal != 0) return std::string("ended by ") + strsignal(ending.signal);
  return "exited with " + std::to_string(ending.status);
}

// The files of the row's run against those of the same setup run with every stream open.
void expect_same_as_open_streams(const Case& c, const std::map<std::string, std::string>& got) {
  std::string folder = make_temp_folder();
  c.setup(folder);
  SpawnedRun run =
      testing::spawn_binary(folder, c.reference ? c.reference : c.arguments, Streams{});
  Ending ending = testing::wait_for_end(run, ENDING_SECONDS);
  ASSERT_TRUE(ending.ended && ending.signal == 0 && ending.status == 0)
      << c.name << ": the reference run " << ending_text(ending);
  std::map<std::string, std::string> want = snapshot(folder);
  if (c.renamed != nullptr) {
    std::vector<std::string> names = words_of(c.renamed);
    want[names[0]] = want[names[1]];
    want.erase(names[1]);
  }
  EXPECT_EQ(differences(want, got), "") << c.name;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class OutputsAndInterruptions : public ::testing::TestWithParam<Case> {};

TEST_P(OutputsAndInterruptions, LeaveTheDocumentedFiles) {
  const Case& c = GetParam();
  std::string folder = make_temp_folder();
  c.setup(folder);
  std::vector<std::string> prefix = words_of(c.wrapper);
  if (c.unprivileged && !unprivileged_prefix(folder, prefix)) {
    GTEST_SKIP() << "running as root, and no other user can run the binary";
  }
  std::map<std::string, std::string> before = snapshot(folder);
  SpawnedRun run = testing::spawn_binary(folder, c.arguments, c.streams, prefix);
  ASSERT_GT(run.pid, 0) << c.name;
  if (c.send != 0 || c.act != nullptr) {
    std::map<std::string, std::string> acted_on;
    ASSERT_TRUE(signal_when_ready(c, folder, run, &acted_on))
        << c.name << ": the run " << ending_text(run.ending)
        << " before its temporaries and its text were there; standard error:\n"
        << read_file(folder + "/.stderr").substr(0, 2000);
    // What the row did to the folder is not the run's doing; the temporaries there then are.
    if (c.act != nullptr) {
      before.clear();
      for (const auto& [name, contents] : acted_on) {
        if (name.find(".settle-tmp-") == std::string::npos) before[name] = contents;
      }
    }
  }
  Ending ending = testing::wait_for_end(run, ENDING_SECONDS);
  ASSERT_TRUE(ending.ended) << c.name << ": " << ending_text(ending);
  EXPECT_EQ(ending.signal, c.want_signal) << c.name << ": " << ending_text(ending);
  if (c.want_signal == 0) {
    EXPECT_EQ(ending.status, c.want_status) << c.name;
  }
  if (c.want_err != nullptr) {
    EXPECT_EQ(read_file(folder + "/.stderr"), c.want_err) << c.name;
  }
  std::map<std::string, std::string> after = snapshot(folder);
  if (c.check == Check::FOLDER_UNCHANGED) {
    EXPECT_EQ(differences(before, after), "") << c.name;
  } else {
    expect_same_as_open_streams(c, after);
  }
}

// Under a limit on the address space, from one too small to start the binary up to the first
// that lets the run end well, every run that fails leaves the folder as it was: where memory runs
// out after the outputs were opened, the run says so and ends with status 1 (without this, an
// allocation the searches or the curve could not have aborted it and left its temporaries).
TEST(OutputsUnderAnAddressSpaceLimit, FailWithTheirMessageAndLeaveTheFolderAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
  struct Scan {
    const char* name;
    settle::Setup setup;
    const char* arguments;
    int step_kib;         // the window where memory runs out after the outputs are opened is
                          // about 150 KiB wide for the curve, megabytes for the profiles
    const char* message;  // how standard error ends when memory runs out
  };
  const Scan scans[] = {
      {"decision run with its curve", after_decision_run(example_parameters),
       "--seed 1 --expected e.txt run.ini", 16,
       "Numerical run-time error...\nallocation failure: the run ran out of memory\n"
       "...now exiting to system...\n"},
      {"profiled fit", after_fit(),
       "--seed 1 --objective exact --optimizer global --starts 1 --max-starts 1 "
       "--max-evaluations 200 --fix lamda_ad,rho1,rho2,biofilmed,delta,gamma,cost,phi,meanx "
       "--profile p.tsv --profile-points 101 --fit-report r.tsv --write-fitted f.ini "
       "--expected e.txt --threads 1 fit.ini",
       64, "The fit ran out of memory.\n"},
  };
  constexpr int LOWEST_KIB = 2 * 1024;
  constexpr int HIGHEST_KIB = 64 * 1024;
  constexpr int LOADER_STEP_KIB = 256;
  constexpr int LOADER_FAILED = 127;  // the shared libraries could not be mapped
  for (const Scan& scan : scans) {
    std::string folder = make_temp_folder();
    scan.setup(folder);
    const std::map<std::string, std::string> before = snapshot(folder);
    auto run_within = [&](int kib) {
      const std::string limit = "--as=" + std::to_string(std::int64_t{kib} << 10);
      SpawnedRun run =
          testing::spawn_binary(folder, scan.arguments, Streams{}, {"/usr/bin/prlimit", limit});
      return run.pid > 0 ? testing::wait_for_end(run, ENDING_SECONDS) : Ending{};
    };
    // what the loader cannot start is passed over in long steps, from the last that it could not
    int kib = LOWEST_KIB;
    while (kib + LOADER_STEP_KIB <= HIGHEST_KIB) {
      const Ending ending = run_within(kib + LOADER_STEP_KIB);
      if (ending.signal != 0 || ending.status != LOADER_FAILED) break;
      kib += LOADER_STEP_KIB;
    }
    int ran_short = 0;
    bool ended_well = false;
    for (; kib <= HIGHEST_KIB && !ended_well; kib += scan.step_kib) {
      const Ending ending = run_within(kib);
      ASSERT_TRUE(ending.ended) << scan.name << " at " << kib << " KiB";
      if (ending.signal == 0 && ending.status == 0) {
        ended_well = true;
        continue;
      }
      // below what the binary needs to start, the loader or the C++ runtime ends it before it
      // opens anything
      EXPECT_EQ(differences(before, snapshot(folder)), "")
          << scan.name << " at " << kib << " KiB " << ending_text(ending) << ":\n"
          << read_file(folder + "/.stderr");
      const std::string err = read_file(folder + "/.stderr");
      const std::string message = scan.message;
      if (ending.signal == 0 && ending.status == 1 && err.size() >= message.size() &&
          err.compare(err.size() - message.size(), message.size(), message) == 0) {
        ++ran_short;
      }
    }
    EXPECT_TRUE(ended_well) << scan.name << " never ended well below " << HIGHEST_KIB << " KiB";
    EXPECT_GT(ran_short, 0) << scan.name << " never ran out of memory after it started";
  }
}

std::string test_name(const ::testing::TestParamInfo<Case>& info) {
  return testing::identifier_of(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputsAndInterruptions, ::testing::ValuesIn(CASES), test_name);

}  // namespace
}  // namespace settle
