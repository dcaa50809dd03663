#include "fit/multi_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace settle {
namespace {

// Two separated valleys of nearly equal depth in two coordinates, at (-0.6, 0) with depth -1
// and at (0.6, 0.2) with depth -1.03: a search can settle in either, and only the deeper one is
// the answer.
double two_valleys(const double* x) {
  const double a = std::pow(x[0] + 0.6, 2) + std::pow(x[1], 2);
  const double b = std::pow(x[0] - 0.6, 2) + std::pow(x[1] - 0.2, 2);
  return -std::exp(-a / 0.08) - 1.03 * std::exp(-b / 0.08);
}

double slope(const double* x) {
  return x[0];
}

// A function of its own for each thread, as the exact objective has.
class Analytic : public SearchFunction {
 public:
  explicit Analytic(double (*f)(const double*)) : f_(f) {}
  double value(const double* x) override { return f_(x); }

 private:
  double (*f_)(const double*);
};

SearchFunctionMaker maker(double (*f)(const double*)) {
  return [f] { return std::make_unique<Analytic>(f); };
}

SearchBox square(int d, double low, double high) {
  return {d, std::vector<double>(static_cast<std::size_t>(d), low),
          std::vector<double>(static_cast<std::size_t>(d), high)};
}

MultiStartSettings crs2_settings(int threads) {
  MultiStartSettings settings;
  settings.phases = {{"global", "GN_CRS2_LM", 800, 0, "", 12},
                     {"polish", "LN_SBPLX", 300, 1e-9, ""}};
  settings.polish = {"polish", "LN_SBPLX", 300, 1e-9, ""};
  settings.least_starts = 3;
  settings.max_starts = 20;
  settings.batch = 3;
  settings.seed = 9;
  settings.threads = threads;
  return settings;
}

TEST(MultiStart, FindsTheDeeperValleyAndTheSameAnswerOnAnyNumberOfThreads) {
  std::vector<MultiStartResult> results;
  std::vector<ArchivedPoint> answers;
  for (const int threads : {1, 4, 15}) {
    PointArchive archive(2, {});
    results.push_back(multi_start(square(2, -1, 1), {-0.6, 0}, maker(two_valleys), run_search,
                                  crs2_settings(threads), archive, nullptr));
    answers.push_back(archive.best());
  }
  EXPECT_NEAR(answers[0].x[0], 0.6, 1e-3);
  EXPECT_NEAR(answers[0].x[1], 0.2, 1e-2);
  for (std::size_t t = 1; t < answers.size(); ++t) {
    EXPECT_EQ(answers[t].x, answers[0].x) << t;  // bit for bit
    EXPECT_EQ(results[t].starts, results[0].starts);
    EXPECT_EQ(results[t].agreed, results[0].agreed);
    EXPECT_EQ(results[t].evaluations, results[0].evaluations);
  }
  EXPECT_GE(results[0].agreed, 2);
  // never more threads than asked for; idle ones run later starts before they are known wanted
  EXPECT_EQ(results[0].threads, 1);
  EXPECT_LE(results[1].threads, 4);
  EXPECT_LE(results[2].threads, 15);
}

// The threads reported are those the starts ran on: never more than the starts, though the
// polish after one start takes a thread for each of its points.
TEST(MultiStart, TheThreadsReportedAreTheStarts) {
  for (const int most : {1, 2}) {
    MultiStartSettings settings = crs2_settings(4);
    settings.least_starts = most;
    settings.max_starts = most;
    settings.batch = most;
    PointArchive archive(2, {});
    const MultiStartResult result = multi_start(square(2, -1, 1), {-0.6, 0}, maker(two_valleys),
                                                run_search, settings, archive, nullptr);
    EXPECT_EQ(result.starts, most);
    EXPECT_LE(result.threads, most) << most << " starts";
    EXPECT_GE(result.threads, 1) << most << " starts";
  }
}

// A search in place of the library's: start s ends where its seed says, at one point, after
// evaluating it.
struct ScriptedSearch {
  std::vector<std::vector<double>> ends;  // by start
  std::mutex mutex;
  std::vector<unsigned long> seeds;

  SearchRunner runner(unsigned long first_seed) {
    return [this, first_seed](const SearchProblem& problem, std::span<const SearchPhase>,
                              const std::vector<double>& start, unsigned long seed, std::FILE*) {
      {
        std::lock_guard lock(mutex);
        seeds.push_back(seed);
      }
      const std::size_t s = (seed - first_seed) / 104729UL;
      SearchOutcome outcome;
      outcome.x = s < ends.size() && (seed - first_seed) % 104729UL == 0 ? ends[s] : start;
      outcome.value = problem.objective(outcome.x.data());
      outcome.evaluations = 1;
      outcome.converged = true;
      return outcome;
    };
  }
};

TEST(MultiStart, KeepsTheBestStartAndAddsBatchesUntilTwoAgree) {
  // on a slope, starts 0-10 end apart, none agreeing with another, each lower than the one
  // before; 7 and 11 reach the lowest point
  ScriptedSearch scripted;
  for (int s = 0; s < 12; ++s) {
    const bool deep = s == 7 || s == 11;
    scripted.ends.push_back(deep ? std::vector<double>{-0.95, 0.2}
                                 : std::vector<double>{0.9 - 0.1 * s, 0});
  }
  MultiStartSettings settings = crs2_settings(4);
  settings.polish.algorithm.clear();
  settings.least_starts = 4;
  settings.batch = 4;
  PointArchive archive(2, {});
  const MultiStartResult result = multi_start(square(2, -1, 1), {0, 0}, maker(slope),
                                              scripted.runner(9), settings, archive, nullptr);
  EXPECT_EQ(result.starts, 12);  // 4, then 4 more twice: the second deep start is the 12th
  EXPECT_EQ(result.agreed, 2);
  EXPECT_EQ(archive.best().x, (std::vector<double>{-0.95, 0.2}));
  EXPECT_EQ(result.best.value, -0.95);
  // every start had a seed of its own, by its index (idle threads may have begun later starts,
  // whose ends are not taken)
  std::sort(scripted.seeds.begin(), scripted.seeds.end());
  ASSERT_GE(scripted.seeds.size(), 12u);
  for (unsigned long s = 0; s < scripted.seeds.size(); ++s) {
    EXPECT_EQ(scripted.seeds[s], 9 + 104729UL * s);
  }
}

// Threads with nothing else to do run the next batch's starts before the batch before it has
// ended; when that batch says enough, those starts are thrown away whole. Here starts 0 and 1
// agree, and they end only once start 3 has found a far deeper point and start 4 is running
// (it runs until it is stopped): neither may reach the answer, the counts or the progress lines.
TEST(MultiStart, StartsRunAheadOfTheirBatchLeaveNoTraceWhenItIsNotWanted) {
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    bool deep_ended = false;
    bool endless_began = false;
    bool endless_stopped = false;
  };
  auto run = [](int threads, Record& record, PointArchive& archive, std::string& lines) {
    SearchRunner search = [threads, &record](
                              const SearchProblem& problem, std::span<const SearchPhase>,
                              const std::vector<double>&, unsigned long seed, std::FILE*) {
      const unsigned long s = (seed - 9) / 104729UL;
      SearchOutcome outcome;
      outcome.x = s == 3 ? std::vector<double>{-0.99, 0} : std::vector<double>{0.5 + 0.001 * s, 0};
      outcome.evaluations = 1;
      if (s == 4) {  // evaluates until its flag says stop
        {
          std::lock_guard lock(record.mutex);
          record.endless_began = true;
        }
        record.changed.notify_all();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!problem.stop->raised() && std::chrono::steady_clock::now() < until) {
          problem.objective(std::vector<double>{-0.98, 0}.data());
          ++outcome.evaluations;
        }
        std::lock_guard lock(record.mutex);
        record.endless_stopped = problem.stop->raised();
      }
      outcome.value = problem.objective(outcome.x.data());
      if (s == 3) {
        {
          std::lock_guard lock(record.mutex);
          record.deep_ended = true;
        }
        record.changed.notify_all();
      }
      if (s < 2 && threads > 1) {
        std::unique_lock lock(record.mutex);
        record.changed.wait_for(lock, std::chrono::seconds(20),
                                [&record] { return record.deep_ended && record.endless_began; });
      }
      return outcome;
    };
    MultiStartSettings settings = crs2_settings(threads);
    settings.polish.algorithm.clear();
    settings.least_starts = 2;
    settings.batch = 2;
    settings.max_starts = 12;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* progress = open_memstream(&buffer, &size);
    const MultiStartResult result =
        multi_start(square(2, -1, 1), {0, 0}, maker(slope), search, settings, archive, progress);
    std::fclose(progress);
    lines.assign(buffer, size);
    std::free(buffer);
    return result;
  };
  Record alone_record;
  PointArchive alone_archive(2, {});
  std::string alone_lines;
  const MultiStartResult alone = run(1, alone_record, alone_archive, alone_lines);
  EXPECT_FALSE(alone_record.deep_ended);  // on one thread nothing runs ahead
  Record record;
  PointArchive archive(2, {});
  std::string lines;
  const MultiStartResult result = run(8, record, archive, lines);
  ASSERT_TRUE(record.deep_ended && record.endless_began);  // they did run ahead
  EXPECT_TRUE(record.endless_stopped);
  EXPECT_EQ(result.starts, 2);
  EXPECT_EQ(result.agreed, 2);
  EXPECT_EQ(result.evaluations, alone.evaluations);
  EXPECT_EQ(result.best.x, alone.best.x);
  EXPECT_EQ(archive.best().x, (std::vector<double>{0.5, 0}));
  EXPECT_EQ(archive.best().x, alone_archive.best().x);
  EXPECT_EQ(archive.distinct(64, HUGE_VAL).size(), alone_archive.distinct(64, HUGE_VAL).size());
  EXPECT_EQ(lines, alone_lines);
  EXPECT_EQ(lines, "global: 2 starts, best 0.500000, reached by 2\n");
}

TEST(MultiStart, StopsAtMaxStartsWhenNoneAgree) {
  ScriptedSearch scripted;
  for (int s = 0; s < 30; ++s) scripted.ends.push_back({-0.9 + 0.06 * s, 0});
  MultiStartSettings settings = crs2_settings(2);
  settings.polish.algorithm.clear();
  settings.max_starts = 10;
  PointArchive archive(2, {});
  const MultiStartResult result = multi_start(square(2, -1, 1), {0, 0}, maker(slope),
                                              scripted.runner(9), settings, archive, nullptr);
  EXPECT_EQ(result.starts, 10);
  EXPECT_EQ(result.agreed, 1);
}

double nowhere_finite(const double*) {
  return HUGE_VAL;
}

// Where nothing scores, the progress says so: the searches' stand-in for an infinite value is
// not a best that a start reached.
TEST(MultiStart, ProgressOfAnObjectiveInfiniteEverywhereSaysInf) {
  MultiStartSettings settings = crs2_settings(2);
  settings.least_starts = 2;
  settings.batch = 2;
  settings.max_starts = 2;
  PointArchive archive(2, {});
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* progress = open_memstream(&buffer, &size);
  multi_start(square(2, -1, 1), {0, 0}, maker(nowhere_finite), run_search, settings, archive,
              progress);
  std::fclose(progress);
  const std::string lines(buffer, size);
  std::free(buffer);
  EXPECT_EQ(lines, "global: 2 starts, best inf, reached by 2\npolish: 4 points, best inf\n");
}

// The polish of the best distinct points decides the answer and how it says it stopped.
TEST(MultiStart, ConvergedSaysHowTheLastPhaseStopped) {
  for (const int budget : {5, 2000}) {
    MultiStartSettings settings = crs2_settings(2);
    settings.polish.max_evaluations = budget;
    PointArchive archive(2, {});
    const MultiStartResult result = multi_start(square(2, -1, 1), {0, 0}, maker(two_valleys),
                                                run_search, settings, archive, nullptr);
    EXPECT_EQ(result.converged, budget > 5) << budget;
    EXPECT_EQ(result.stop, budget > 5 ? "FTOL_REACHED" : "MAXEVAL_REACHED") << budget;
  }
}

// A slow function, and a host that asks to stop at its third poll.
double slow_bowl(const double* x) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return x[0] * x[0] + x[1] * x[1];
}

class StopAtThirdPoll : public Cancellation {
 public:
  bool poll() override {
    EXPECT_EQ(std::this_thread::get_id(), starter_);  // never asked on a worker
    return ++polls_ >= 3;
  }
  std::thread::id starter_ = std::this_thread::get_id();
  int polls_ = 0;
};

TEST(MultiStart, APollThatSaysStopEndsAThreadedSearchPromptly) {
  for (const int threads : {1, 4}) {
    StopAtThirdPoll host;
    MultiStartSettings settings = crs2_settings(threads);
    settings.phases[0].max_evaluations = 1000000;  // minutes, without the stop
    settings.cancellation = &host;
    PointArchive archive(2, {});
    const auto started = std::chrono::steady_clock::now();
    const MultiStartResult result = multi_start(square(2, -1, 1), {0.5, 0.5}, maker(slow_bowl),
                                                run_search, settings, archive, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.end, TasksEnd::CANCELLED) << threads;
    EXPECT_LT(seconds, 2.0) << threads;
  }
}

// A search that cannot run is a failure, not an answer.
TEST(MultiStart, ASearchThatCannotRunFails) {
  MultiStartSettings settings = crs2_settings(2);
  settings.phases = {{"global", "GN_CRS2_LM", 400, 0, "", 2}};  // fewer points than a simplex
  PointArchive archive(2, {});
  const MultiStartResult result = multi_start(square(2, -1, 1), {0, 0}, maker(two_valleys),
                                              run_search, settings, archive, nullptr);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.failure, "INVALID_ARGS");
}

// Where memory or threads run short, the tasks are still all run once.
TEST(TaskPool, RunsEveryTaskOnceWhenSomeThreadsHaveNoMemory) {
  for (const int failing : {0, 3, 100}) {
    std::atomic<int> made{0};
    SearchFunctionMaker make = [&made, failing]() -> std::unique_ptr<SearchFunction> {
      // the first `failing` functions cannot be had; the starting thread's comes last
      if (made++ < failing) throw std::bad_alloc();
      return std::make_unique<Analytic>(two_valleys);
    };
    std::vector<std::atomic<int>> runs(40);
    Task task = [&runs](int i, SearchFunction&, StopFlag&, Cancellation*) { ++runs[i]; };
    StopFlag stop;
    const TasksRun run = run_tasks(40, 8, make, task, nullptr, stop);
    if (failing == 100) {
      EXPECT_EQ(run.end, TasksEnd::NO_MEMORY);
      continue;
    }
    EXPECT_EQ(run.end, TasksEnd::DONE) << failing;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(runs[i], 1) << failing << " " << i;
  }
}

}  // namespace
}  // namespace settle
