// Speed of the cohort simulation: the plain path (one uniform_deviate or gauss_deviate call per
// draw, init_cohort_reference and run_cohort_reference) against the fast path (sim/fast_cohort.h)
// and against the floor that the generator's shuffle table sets, its chain of dependent loads.
//
// Usage: settle_bench [Google Benchmark flags]
//        settle_bench --write-search-points FILE   (writes the points of bench/search_points.txt)
//        settle_bench --replay-objective N         (the exact objective at the first N points, and
//                                                   digests of its values and of the full curves)
// Unless the flags say otherwise it runs 5 repetitions of each benchmark in random interleaving,
// so that a slow spell of a shared machine falls on all of them alike. After the benchmark table it
// prints ns per uniform draw, ns per larva-step, the ratios fast/plain and fast/floor and whether
// the targets are met. Before timing anything it checks that both paths give identical results, and
// that every solve path this processor runs gives the plain path's bits at the search points and
// that the exact objective there is the plain step-by-step evaluation's, and stops if they do not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/parameter_keys.h"
#include "fit/exact_objective.h"
#include "fit/fit_driver.h"
#include "fit/fit_space.h"
#include "fit/objective.h"
#include "fit/search_space.h"
#include "fit/trusted_fit.h"
#include "model/backward_induction.h"
#include "numeric/offset_array.h"
#include "numeric/random_deviates.h"
#include "sim/cohort.h"
#include "sim/expected_settlement.h"
#include "sim/fast_cohort.h"
#include "support/model_fixtures.h"
#include "support/plain_curve.h"

namespace settle {
namespace {

using Clock = std::chrono::steady_clock;
using testing::worked_example;

constexpr std::int64_t SEED = 2026;
constexpr int DRAWS_PER_ITERATION = 1 << 14;
constexpr int OBJECTIVE_REPLICATES = 100;

struct Policy {
  const char* name = "";
  ModelParameters parameters;
  DecisionTable table{};
};

Policy solved_policy(const char* name, const ModelParameters& p) {
  Policy policy;
  policy.name = name;
  policy.parameters = p;
  policy.table = testing::solved_table(p);
  return policy;
}

// The worked example's solved policy (codes D, F, A, E and R) in a sparser environment: most
// larvae stay unsettled for many steps, about half of them all 60.
Policy realistic_policy() {
  ModelParameters p = worked_example();
  p.adult_prop = 0.01, p.biofilm_prop = 0.02;
  return solved_policy("realistic", p);
}

// The same policy where no substrate is ever met: every replicate runs 60 steps of 1000 larvae.
Policy nobody_settles_policy() {
  ModelParameters p = worked_example();
  p.adult_prop = 0, p.biofilm_prop = 0;
  return solved_policy("nobody_settles", p);
}

// examples/default.ini itself: the worked example's spread of initial energies.
Policy example_policy() {
  ModelParameters p = worked_example();
  p.stdx = 0.8;
  return solved_policy("example", p);
}

Policy REALISTIC;
Policy NOBODY_SETTLES;
Policy EXAMPLE;

// Larva-steps of the one replicate that the tables hold: 1000 in step 0, then in each later step
// the larvae still unsettled after the one before.
double larva_steps(const StatsTables& tables) {
  double steps = tables.max_steps_run > 0 ? NLARVAE : 0;
  for (std::int64_t t = 1; t < tables.max_steps_run; ++t) {
    steps += NLARVAE - tables.settled[t - 1].sum;
  }
  return steps;
}

struct CohortRecords {
  std::unique_ptr<Cohort> cohort = std::make_unique<Cohort>();
  RandomGenerator generator;
  StatsTables tables;
  CohortRecords() {
    seed_generator(generator, SEED);
    if (!allocate_stats_tables(tables, TMAX + 1)) std::abort();
  }
  ~CohortRecords() { release_stats_tables(tables); }
  CohortRecords(const CohortRecords&) = delete;
  CohortRecords& operator=(const CohortRecords&) = delete;
};

// Times every iteration on its own: `prepare` runs untimed, then `work` is timed, then `units`
// tells how many draws, larva-steps or evaluations it did. The counter ns_per_unit is the median
// over the iterations, which a machine shared with other work disturbs far less than the mean.
template <class Prepare, class Work, class Units>
void time_each_iteration(benchmark::State& state, Prepare prepare, Work work, Units units) {
  std::vector<double> ns_per_unit;
  double total_units = 0;
  for (auto _ : state) {
    prepare();
    const Clock::time_point start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    const double n = units();
    ns_per_unit.push_back(seconds * 1e9 / n);
    total_units += n;
  }
  std::sort(ns_per_unit.begin(), ns_per_unit.end());
  state.counters["units"] = benchmark::Counter(total_units, benchmark::Counter::kAvgIterations);
  state.counters["ns_per_unit"] = ns_per_unit.empty() ? 0 : ns_per_unit[ns_per_unit.size() / 2];
}

void nothing() {}
double draws_per_iteration() {
  return DRAWS_PER_ITERATION;
}
double one() {
  return 1;
}

// Plain: uniform_deviate once per draw, as every caller of a single draw does.
void BM_UniformDraw_Plain(benchmark::State& state) {
  RandomGenerator g;
  seed_generator(g, SEED);
  auto work = [&g] {
    float sum = 0;
    for (int i = 0; i < DRAWS_PER_ITERATION; ++i) sum += uniform_deviate(g);
    benchmark::DoNotOptimize(sum);
  };
  time_each_iteration(state, nothing, work, draws_per_iteration);
}

void BM_UniformDraw_Fast(benchmark::State& state) {
  RandomGenerator g;
  seed_generator(g, SEED);
  std::vector<float> out(DRAWS_PER_ITERATION);
  auto work = [&g, &out] {
    uniform_deviates_fast(g, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  };
  time_each_iteration(state, nothing, work, draws_per_iteration);
}

// The floor: the shuffle table's own chain with the states already made. Each draw loads the slot
// that the previous draw's word names and stores a new state in it; nothing else is done.
void BM_ShuffleChain_Floor(benchmark::State& state) {
  struct Slot {
    std::uint32_t next;
    std::uint32_t word;
  };
  RandomGenerator g;
  seed_generator(g, SEED);
  std::array<Slot, 32> slots{};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto word = static_cast<std::uint32_t>(g.shuffle_table[i]);
    slots[i] = {word >> 26, word};
  }
  std::vector<Slot> states(DRAWS_PER_ITERATION);
  std::int32_t s = g.random_seed;
  for (Slot& slot : states) {
    s = minimal_standard_step(s);
    slot = {static_cast<std::uint32_t>(s) >> 26, static_cast<std::uint32_t>(s)};
  }
  std::uint32_t index = static_cast<std::uint32_t>(g.shuffle_out) >> 26;
  auto work = [&] {
    std::uint32_t mix = 0;
    for (const Slot& fresh : states) {
      const Slot taken = slots[index];
      slots[index] = fresh;
      index = taken.next;
      mix ^= taken.word;
    }
    benchmark::DoNotOptimize(mix);
  };
  time_each_iteration(state, nothing, work, draws_per_iteration);
}

// One replicate per iteration; only run_cohort is timed, not the clearing and init_cohort.
void BM_Cohort(benchmark::State& state, const Policy* policy, bool fast) {
  CohortRecords r;
  const ModelParameters& p = policy->parameters;
  auto prepare = [&] {
    clear_stats_rows(r.tables, TMAX - 1);
    r.tables.max_steps_run = 0;
    init_cohort_fast(*r.cohort, p, r.generator);
  };
  auto work = [&] {
    if (fast) {
      run_cohort_fast(*r.cohort, p, policy->table, r.generator, r.tables);
    } else {
      run_cohort_reference(*r.cohort, p, policy->table, r.generator, r.tables);
    }
  };
  time_each_iteration(state, prepare, work, [&r] { return larva_steps(r.tables); });
}

// One replicate's init_cohort per iteration: 1000 Gaussian deviates.
void BM_InitCohort(benchmark::State& state, bool fast) {
  CohortRecords r;
  const ModelParameters& p = REALISTIC.parameters;
  auto work = [&] {
    if (fast) {
      init_cohort_fast(*r.cohort, p, r.generator);
    } else {
      init_cohort_reference(*r.cohort, p, r.generator);
    }
    benchmark::ClobberMemory();
  };
  time_each_iteration(state, nothing, work, one);
}

// Observations of the worked example (examples/observed.txt).
constexpr float OBSERVED[NOBS][2] = {
    {0.0441f, 0.0000f}, {0.1334f, 0.0006f}, {0.2168f, 0.0115f}, {0.2904f, 0.0651f},
    {0.3506f, 0.1594f}, {0.3954f, 0.2435f}, {0.4294f, 0.3096f}, {0.4529f, 0.3581f},
    {0.4703f, 0.3934f}, {0.4829f, 0.4176f}, {0.4919f, 0.4364f}, {0.4981f, 0.4501f},
    {0.5027f, 0.4593f}, {0.5052f, 0.4640f}, {0.5058f, 0.4653f}, {0.5060f, 0.4655f},
    {0.5060f, 0.4655f}, {0.5060f, 0.4655f}, {0.5060f, 0.4655f}, {0.5060f, 0.4655f},
    {0.5060f, 0.4655f}, {0.5060f, 0.4655f}, {0.5060f, 0.4655f}, {0.5060f, 0.4655f},
    {0.5060f, 0.4655f}, {0.5060f, 0.4655f}, {0.5060f, 0.4655f}, {0.5060f, 0.4655f},
    {0.5060f, 0.4655f}, {0.5060f, 0.4655f}};

// What one objective evaluation reads and overwrites, at the starting point of the example fit.
struct ObjectiveRecords {
  ModelParameters parameters;
  std::unique_ptr<ModelState> model = std::make_unique<ModelState>();
  std::unique_ptr<Cohort> cohort = std::make_unique<Cohort>();
  RandomGenerator generator;
  StatsTables tables;
  Observations observations;
  FloatVector point = vector(1, NPARAM);

  ObjectiveRecords() {
    // examples/fit.ini, with the replicates that users ask for
    ModelParameters& p = parameters;
    p = worked_example();
    p.lamda_ad = 0.2, p.lamda_bio = 0.35, p.rho1 = 0.9, p.delta = 1.3, p.meanx = 6;
    p.fitmodel = OBJECTIVE_REPLICATES, p.real_N = 1000;
    for (int r = 0; r < NOBS; ++r) {
      observations.obs_adult[r] = OBSERVED[r][0];
      observations.obs_bio[r] = OBSERVED[r][1];
    }
    seed_generator(generator, SEED);
    if (!allocate_stats_tables(tables, TMAX + 1)) std::abort();
    to_fit_space(point, parameters);
  }
  ~ObjectiveRecords() {
    release_vector(point, 1, NPARAM);
    release_stats_tables(tables);
  }
  ObjectiveRecords(const ObjectiveRecords&) = delete;
  ObjectiveRecords& operator=(const ObjectiveRecords&) = delete;
  FitRecords fit() { return {parameters, *model, *cohort, generator, tables, observations}; }
};

// neg_log_pseudo_likelihood on the plain path: the same steps, the reference replicates.
float plain_objective(FloatVector p, FitRecords& r) {
  from_fit_space(p, r.parameters);
  terminal_fitness(r.model, r.parameters, nullptr);
  solve_backward(r.model, r.parameters, nullptr, nullptr);
  clear_stats_rows(r.tables, TMAX - 1);
  for (int rep = 0; rep < r.parameters.fitmodel; ++rep) {
    init_cohort_reference(r.cohort, r.parameters, r.generator);
    run_cohort_reference(r.cohort, r.parameters, r.model.decision_table, r.generator, r.tables);
  }
  return neg_log_score(r.tables, r.observations, r.parameters.real_N);
}

void BM_Objective(benchmark::State& state, bool fast) {
  ObjectiveRecords r;
  FitRecords fit = r.fit();
  auto work = [&] {
    const float value =
        fast ? neg_log_pseudo_likelihood(r.point, fit) : plain_objective(r.point, fit);
    benchmark::DoNotOptimize(value);
  };
  time_each_iteration(state, nothing, work, one);
}

// One exact expected curve of rows 0..59 per iteration, its workspace grown by the first.
void BM_ExpectedCurve(benchmark::State& state, const Policy* policy) {
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  expected_curve(policy->table, policy->parameters, workspace, curve);
  auto work = [&] {
    expected_curve(policy->table, policy->parameters, workspace, curve);
    benchmark::DoNotOptimize(curve.rows.data());
    benchmark::ClobberMemory();
  };
  time_each_iteration(state, nothing, work, one);
  state.counters["intervals"] = static_cast<double>(curve.most_intervals);
}

// One evaluation of the exact objective at the example fit's start: a solve and a curve.
void BM_ExactObjective(benchmark::State& state) {
  ObjectiveRecords r;
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  ExactRecords exact{r.parameters, *r.model, workspace, curve, r.observations};
  from_fit_space(r.point, r.parameters);
  exact_objective(exact);
  auto work = [&] { benchmark::DoNotOptimize(exact_objective(exact)); };
  time_each_iteration(state, nothing, work, one);
}

// The points, as parameters, at which the exact global fit of the example evaluates its
// objective, in the order it visits them.
std::vector<ModelParameters> global_fit_points() {
  ObjectiveRecords r;
  ExpectedWorkspace workspace;
  std::FILE* sink = std::fopen("/dev/null", "w");
  SearchSpace space;
  FixedSet fixed{};
  if (!make_search_space(r.parameters, default_fit_bounds(), fixed, true, space, sink)) {
    std::abort();
  }
  std::vector<ModelParameters> points;
  SearchRunner recorder = [&](const SearchProblem& problem, std::span<const SearchPhase> phases,
                              const std::vector<double>& start, unsigned long seed,
                              std::FILE* progress) {
    SearchProblem recording = problem;
    recording.objective = [&](const double* x) {
      ModelParameters p = r.parameters;
      set_search_point(space, x, p);
      points.push_back(p);
      return problem.objective(x);
    };
    return run_search(recording, phases, start, seed, progress);
  };
  FitRecords fit = r.fit();
  FitOptions options{SEED, 0, "", "", "examples/fit.ini"};
  FitChoices choices;
  choices.requested = true;
  choices.objective = ObjectiveKind::EXACT;
  choices.optimizer = OptimizerKind::GLOBAL;
  run_fit(fit, workspace, options, choices, recorder, sink, sink);
  std::fclose(sink);
  return points;
}

// The first points of the global fit, in bench/search_points.txt: committed, so that the figures
// stay comparable while the search changes. A line holds the fitted values in the order of their
// fit coordinates; the other values are those of examples/fit.ini, and stdx is tied to meanx.
constexpr std::size_t SEARCH_POINTS = 20000;

bool write_search_points(const char* path) {
  const std::vector<ModelParameters> points = global_fit_points();
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return false;
  std::fprintf(out,
               "# The first %zu points at which the exact global fit of examples/fit.ini\n"
               "# (seed %lld) evaluates its objective: the fitted values in the order of their\n"
               "# fit coordinates. Written by settle_bench --write-search-points.\n",
               std::min(SEARCH_POINTS, points.size()), static_cast<long long>(SEED));
  for (std::size_t i = 0; i < points.size() && i < SEARCH_POINTS; ++i) {
    for (int k = 1; k <= NFITTED; ++k) {
      std::fprintf(out, k == 1 ? "%.17g" : " %.17g", points[i].*fitted_key(k).real_field);
    }
    std::fputc('\n', out);
  }
  return std::fclose(out) == 0;
}

std::vector<ModelParameters> read_search_points() {
  std::vector<ModelParameters> points;
  std::FILE* in = std::fopen(SETTLE_SEARCH_POINTS, "r");
  if (in == nullptr) return points;
  ObjectiveRecords r;
  char line[1024];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    if (line[0] == '#') continue;
    ModelParameters p = r.parameters;
    char* at = line;
    for (int k = 1; k <= NFITTED; ++k) p.*fitted_key(k).real_field = std::strtod(at, &at);
    tie_stdx_to_meanx(p);
    points.push_back(p);
  }
  std::fclose(in);
  return points;
}

// Read once for the benchmarks that replay them.
const std::vector<ModelParameters>& search_points() {
  static const std::vector<ModelParameters> points = read_search_points();
  return points;
}

// The exact objective at the points a global fit visits: the cost that decides a fit's time.
void BM_ExactObjective_SearchPoints(benchmark::State& state) {
  const std::vector<ModelParameters>& points = search_points();
  ObjectiveRecords r;
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  ModelParameters p;
  ExactRecords exact{p, *r.model, workspace, curve, r.observations};
  auto work = [&] {
    for (const ModelParameters& point : points) {
      p = point;
      benchmark::DoNotOptimize(exact_search_objective(exact));
    }
  };
  time_each_iteration(state, nothing, work, [&] { return static_cast<double>(points.size()); });
}

// The solve alone (terminal_fitness and solve_backward) at the points a global fit visits.
void BM_SolveBackward_SearchPoints(benchmark::State& state) {
  const std::vector<ModelParameters>& points = search_points();
  auto model = std::make_unique<ModelState>();
  auto work = [&] {
    for (const ModelParameters& point : points) {
      terminal_fitness(*model, point, nullptr);
      solve_backward(*model, point, nullptr, nullptr);
      benchmark::DoNotOptimize(model->decision_table.data());
      benchmark::ClobberMemory();
    }
  };
  time_each_iteration(state, nothing, work, [&] { return static_cast<double>(points.size()); });
}

// Every tenth point a global fit visits, with its solved table: a table is 7 kB, and all the
// points would take a third of a gigabyte.
std::vector<Policy> sampled_search_policies() {
  const std::vector<ModelParameters>& points = search_points();
  std::vector<Policy> policies;
  for (std::size_t i = 0; i < points.size(); i += 10) {
    policies.push_back(solved_policy("search_point", points[i]));
  }
  return policies;
}

// The exact curve alone at the points a global fit visits, whose narrow spreads of initial
// energy make many intervals of little mass.
void BM_ExpectedCurve_SearchPoints(benchmark::State& state) {
  static const std::vector<Policy> policies = sampled_search_policies();
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  auto work = [&] {
    for (const Policy& policy : policies) {
      expected_curve(policy.table, policy.parameters, workspace, curve);
      benchmark::DoNotOptimize(curve.rows.data());
      benchmark::ClobberMemory();
    }
  };
  time_each_iteration(state, nothing, work, [&] { return static_cast<double>(policies.size()); });
}

// The curve of `steps` rows in immortal mode (row 0 of the table at every step) at every tenth
// search point: the cost of a step should not grow with the rows before it.
void BM_ExpectedCurve_Horizon(benchmark::State& state, int steps) {
  static const std::vector<Policy> policies = sampled_search_policies();
  class LastRow final : public ExpectedRowSink {
   public:
    bool take(std::int64_t, const ExpectedRow& row) override {
      last = row;
      return true;
    }
    ExpectedRow last;
  } sink;
  // one workspace, as a fit keeps: its buffers, which never shrink, end as large as the largest
  // curve needed
  ExpectedWorkspace workspace;
  auto work = [&] {
    for (const Policy& policy : policies) {
      ModelParameters p = policy.parameters;
      p.immortal = 1;
      expected_steps(policy.table, p, steps - 1, CurveEnd::AT_LAST_ROW, workspace, sink);
      benchmark::DoNotOptimize(sink.last);
    }
  };
  time_each_iteration(state, nothing, work, [&] { return static_cast<double>(policies.size()); });
  state.counters["bytes"] = static_cast<double>(workspace.bytes());
}

// One whole fit per iteration from the example fit's start (examples/fit.ini), the console and
// the error stream discarded: the plain simplex on fitmodel 20 cohorts, or the exact objective
// with the global search on one core.
void BM_Fit(benchmark::State& state, bool exact) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::unique_ptr<ObjectiveRecords> r;
  ExpectedWorkspace workspace;
  auto prepare = [&] {
    r = std::make_unique<ObjectiveRecords>();
    r->parameters.fitmodel = 20;
  };
  auto work = [&] {
    FitRecords fit = r->fit();
    FitOptions options{SEED, 0, "", "", "examples/fit.ini"};
    FitChoices choices;
    if (!exact) {
      run_fit(fit, workspace, options, choices, run_search, sink, sink);
      return;
    }
    choices.requested = true;
    choices.objective = ObjectiveKind::EXACT;
    choices.optimizer = OptimizerKind::GLOBAL;
    run_fit(fit, workspace, options, choices, run_search, sink, sink);
  };
  time_each_iteration(state, prepare, work, one);
  std::fclose(sink);
}

// Registered by name rather than with the macros, whose names clang-format would space out.
void register_benchmarks() {
  using benchmark::RegisterBenchmark;
  const benchmark::TimeUnit us = benchmark::kMicrosecond;
  RegisterBenchmark("BM_UniformDraw_Plain", BM_UniformDraw_Plain)->UseManualTime()->Unit(us);
  RegisterBenchmark("BM_UniformDraw_Fast", BM_UniformDraw_Fast)->UseManualTime()->Unit(us);
  RegisterBenchmark("BM_ShuffleChain_Floor", BM_ShuffleChain_Floor)->UseManualTime()->Unit(us);
  for (const Policy* policy : {&REALISTIC, &NOBODY_SETTLES}) {
    for (const bool fast : {false, true}) {
      const std::string name =
          std::string("BM_Cohort/") + policy->name + (fast ? "/fast" : "/plain");
      RegisterBenchmark(name.c_str(), BM_Cohort, policy, fast)->UseManualTime()->Unit(us);
    }
  }
  RegisterBenchmark("BM_InitCohort/plain", BM_InitCohort, false)->UseManualTime()->Unit(us);
  RegisterBenchmark("BM_InitCohort/fast", BM_InitCohort, true)->UseManualTime()->Unit(us);
  for (const Policy* policy : {&EXAMPLE, &REALISTIC}) {
    const std::string name = std::string("BM_ExpectedCurve/") + policy->name;
    RegisterBenchmark(name.c_str(), BM_ExpectedCurve, policy)->UseManualTime()->Unit(us);
  }
  RegisterBenchmark("BM_ExpectedCurve/search_points", BM_ExpectedCurve_SearchPoints)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_ExactObjective", BM_ExactObjective)->UseManualTime()->Unit(us);
  for (const int steps : {60, 240}) {
    const std::string name = "BM_ExpectedCurve_Horizon/" + std::to_string(steps);
    RegisterBenchmark(name.c_str(), BM_ExpectedCurve_Horizon, steps)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  RegisterBenchmark("BM_ExactObjective/search_points", BM_ExactObjective_SearchPoints)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_SolveBackward/search_points", BM_SolveBackward_SearchPoints)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_Fit/simplex_fitmodel_20", BM_Fit, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_Fit/exact_global", BM_Fit, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_Objective/plain", BM_Objective, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_Objective/fast", BM_Objective, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Keeps every repetition of every benchmark: its median time per unit of work (a draw, a
// larva-step, a cohort, an evaluation), from which the summary takes the median and the minimum.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> seconds_per_unit;
  std::map<std::string, double> units;      // units of work per iteration, from the last repetition
  std::map<std::string, double> intervals;  // of an exact curve, from the last repetition
  std::map<std::string, double> bytes;      // the most a curve's workspace held

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto per_unit = run.counters.find("ns_per_unit");
      const auto count = run.counters.find("units");
      if (per_unit == run.counters.end() || count == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      seconds_per_unit[name].push_back(per_unit->second.value * 1e-9);
      units[name] = count->second.value;
      const auto most = run.counters.find("intervals");
      if (most != run.counters.end()) intervals[name] = most->second.value;
      const auto held = run.counters.find("bytes");
      if (held != run.counters.end()) bytes[name] = held->second.value;
    }
  }
};

struct Figure {
  double median = NAN;
  double minimum = NAN;
};

// Median and minimum over the repetitions of a benchmark, in units of `scale` seconds.
Figure figure(const SummaryReporter& reporter, const std::string& name, double scale) {
  const auto found = reporter.seconds_per_unit.find(name);
  if (found == reporter.seconds_per_unit.end() || found->second.empty()) return {};
  std::vector<double> values = found->second;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median / scale, values.front() / scale};
}

const char* verdict(double value, double limit) {
  if (std::isnan(value) || std::isnan(limit)) return "not measured";
  return value <= limit ? "met" : "NOT MET";
}

void print_summary(const SummaryReporter& reporter) {
  const Figure plain_draw = figure(reporter, "BM_UniformDraw_Plain", 1e-9);
  const Figure fast_draw = figure(reporter, "BM_UniformDraw_Fast", 1e-9);
  const Figure floor = figure(reporter, "BM_ShuffleChain_Floor", 1e-9);
  std::printf(
      "\nsettle_bench summary: the median over repetitions of each run's median over its\n"
      "iterations, and in brackets the smallest\n");
  std::printf(
      "ns per uniform draw  plain %5.2f (%5.2f)  fast %5.2f (%5.2f)  floor %5.2f (%5.2f)"
      "  fast/plain %.3f  fast/floor %.3f\n",
      plain_draw.median, plain_draw.minimum, fast_draw.median, fast_draw.minimum, floor.median,
      floor.minimum, fast_draw.median / plain_draw.median, fast_draw.median / floor.median);
  bool all_met = true;
  for (const char* policy : {"realistic", "nobody_settles"}) {
    const std::string base = std::string("BM_Cohort/") + policy;
    const Figure plain = figure(reporter, base + "/plain", 1e-9);
    const Figure fast = figure(reporter, base + "/fast", 1e-9);
    const auto steps = reporter.units.find(base + "/fast");
    std::printf(
        "ns per larva-step, %s (%.0f larva-steps per replicate)\n"
        "  plain %5.2f (%5.2f)  fast %5.2f (%5.2f)  fast/plain %.3f  fast/floor %.3f\n",
        policy, steps == reporter.units.end() ? 0.0 : steps->second, plain.median, plain.minimum,
        fast.median, fast.minimum, fast.median / plain.median, fast.median / floor.median);
    const char* near_floor = verdict(fast.median, 1.3 * floor.median);
    const char* faster = verdict(3 * fast.median, plain.median);
    all_met = all_met && std::string(near_floor) == "met" && std::string(faster) == "met";
    std::printf("  target fast <= 1.3 x floor: %s; target plain >= 3 x fast: %s\n", near_floor,
                faster);
  }
  const Figure plain_init = figure(reporter, "BM_InitCohort/plain", 1e-6);
  const Figure fast_init = figure(reporter, "BM_InitCohort/fast", 1e-6);
  std::printf("us per init_cohort  plain %6.2f (%6.2f)  fast %6.2f (%6.2f)  fast/plain %.3f\n",
              plain_init.median, plain_init.minimum, fast_init.median, fast_init.minimum,
              fast_init.median / plain_init.median);
  const Figure plain_objective = figure(reporter, "BM_Objective/plain", 1e-3);
  const Figure fast_objective = figure(reporter, "BM_Objective/fast", 1e-3);
  const char* objective_met = verdict(2.5 * fast_objective.median, plain_objective.median);
  all_met = all_met && std::string(objective_met) == "met";
  std::printf(
      "ms per objective evaluation, fitmodel %d  plain %7.3f (%7.3f)  fast %7.3f (%7.3f)"
      "  fast/plain %.3f\n  target plain >= 2.5 x fast: %s\n",
      OBJECTIVE_REPLICATES, plain_objective.median, plain_objective.minimum, fast_objective.median,
      fast_objective.minimum, fast_objective.median / plain_objective.median, objective_met);
  for (const char* policy : {"example", "realistic"}) {
    const std::string name = std::string("BM_ExpectedCurve/") + policy;
    const Figure curve = figure(reporter, name, 1e-6);
    const auto most = reporter.intervals.find(name);
    const double faster = fast_objective.median * 1e3 / curve.median;
    const char* quick = verdict(curve.median, 50);
    const char* beats = verdict(100, faster);
    all_met = all_met && std::string(quick) == "met" && std::string(beats) == "met";
    std::printf(
        "us per exact curve (60 steps), %s (%.0f intervals at most)  %7.3f (%7.3f)"
        "  objective/curve %.0f\n  target curve <= 50 us: %s; target objective >= 100 x curve: "
        "%s\n",
        policy, most == reporter.intervals.end() ? 0.0 : most->second, curve.median, curve.minimum,
        faster, quick, beats);
  }
  const Figure visited_curve = figure(reporter, "BM_ExpectedCurve/search_points", 1e-6);
  std::printf("us per exact curve at every tenth point a global fit visits  %7.3f (%7.3f)\n",
              visited_curve.median, visited_curve.minimum);
  const Figure exact_objective = figure(reporter, "BM_ExactObjective", 1e-6);
  const Figure visited = figure(reporter, "BM_ExactObjective/search_points", 1e-6);
  std::printf(
      "us per exact objective evaluation (a solve and a curve)  at the fit's start %7.3f (%7.3f)"
      "  at the points a global fit visits %7.3f (%7.3f)\n",
      exact_objective.median, exact_objective.minimum, visited.median, visited.minimum);
  const Figure solve = figure(reporter, "BM_SolveBackward/search_points", 1e-6);
  std::printf(
      "us per solve (terminal_fitness and solve_backward) at the points a global fit visits"
      " %7.3f (%7.3f)  solve/evaluation %.3f\n",
      solve.median, solve.minimum, solve.median / visited.median);
  const char* objective_fast = verdict(visited.median, 5);
  all_met = all_met && std::string(objective_fast) == "met";
  std::printf("  target exact objective at the %zu committed search points <= 5 us: %.3f us, %s\n",
              search_points().size(), visited.median, objective_fast);
  const Figure short_curves = figure(reporter, "BM_ExpectedCurve_Horizon/60", 1e-6);
  const Figure long_curves = figure(reporter, "BM_ExpectedCurve_Horizon/240", 1e-6);
  const auto bytes_of = [&](const char* name) {
    const auto found = reporter.bytes.find(name);
    return found == reporter.bytes.end() ? NAN : found->second;
  };
  const double short_bytes = bytes_of("BM_ExpectedCurve_Horizon/60");
  const double long_bytes = bytes_of("BM_ExpectedCurve_Horizon/240");
  const double cost_ratio = long_curves.median / short_curves.median;
  const char* linear_time = verdict(cost_ratio, 5);
  const char* linear_memory = verdict(long_bytes / short_bytes, 5);
  all_met = all_met && std::string(linear_time) == "met" && std::string(linear_memory) == "met";
  std::printf(
      "us per immortal curve at every tenth search point  60 steps %7.3f (%7.3f)  240 steps"
      " %7.3f (%7.3f)\n  largest workspace  60 steps %.0f bytes  240 steps %.0f bytes\n"
      "  target 240 steps <= 5 x the cost of 60 steps: %.2f x, %s; memory: %.2f x, %s\n",
      short_curves.median, short_curves.minimum, long_curves.median, long_curves.minimum,
      short_bytes, long_bytes, cost_ratio, linear_time, long_bytes / short_bytes, linear_memory);
  const Figure simplex_fit = figure(reporter, "BM_Fit/simplex_fitmodel_20", 1);
  const Figure global_fit = figure(reporter, "BM_Fit/exact_global", 1);
  const char* within_2s = verdict(global_fit.median, 2);
  const char* beats_simplex = verdict(global_fit.median, simplex_fit.median);
  all_met = all_met && std::string(within_2s) == "met" && std::string(beats_simplex) == "met";
  std::printf(
      "s per fit of the example  simplex, fitmodel 20 %6.3f (%6.3f)  exact global %6.3f (%6.3f)\n"
      "  target exact global <= 2 s: %s; target exact global < simplex: %s\n",
      simplex_fit.median, simplex_fit.minimum, global_fit.median, global_fit.minimum, within_2s,
      beats_simplex);
  std::printf("all targets %s\n", all_met ? "met" : "NOT met");
}

// The exact search objective at the first `count` search points, untimed, for callgrind: prints a
// digest of the objectives' bits, then one of every full curve's rows at the same points, so that
// a change to the curve can be shown to keep every bit.
int replay_objective(std::size_t count) {
  const std::vector<ModelParameters>& points = search_points();
  count = std::min(count, points.size());
  ObjectiveRecords r;
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  ModelParameters p;
  ExactRecords exact{p, *r.model, workspace, curve, r.observations};
  auto mix = [](std::uint64_t digest, double value) {
    return (digest ^ std::bit_cast<std::uint64_t>(value)) * 0x100000001b3ULL;
  };
  std::uint64_t objectives = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < count; ++i) {
    p = points[i];
    objectives = mix(objectives, exact_search_objective(exact));
  }

  std::printf("objectives at %zu points: %016llx\n", count,
              static_cast<unsigned long long>(objectives));
  if (std::getenv("SETTLE_REPLAY_CURVES") == nullptr) return 0;
  std::uint64_t curves = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < count; ++i) {
    p = points[i];
    curves = mix(curves, exact_objective(exact));
    for (const ExpectedRow& row : curve.rows) {
      curves = mix(mix(mix(curves, row.settled), row.ona), row.onb);
    }
  }
  std::printf("full curves at %zu points: %016llx\n", count,
              static_cast<unsigned long long>(curves));
  return 0;
}

// Refuses to time a solve path that does not give the plain path's bits at the search points.
bool solve_paths_agree() {
  if (search_points().empty()) {
    std::fprintf(stderr, "cannot read the search points %s\n", SETTLE_SEARCH_POINTS);
    return false;
  }
  auto plain = std::make_unique<ModelState>();
  auto other = std::make_unique<ModelState>();
  for (const SolvePath path : {SolvePath::AVX2, SolvePath::AVX512}) {
    if (!can_run(path)) continue;
    for (const ModelParameters& p : search_points()) {
      terminal_fitness(*plain, p, nullptr);
      solve_silent_on(SolvePath::PLAIN, *plain, p);
      terminal_fitness(*other, p, nullptr);
      solve_silent_on(path, *other, p);
      if (plain->decision_table != other->decision_table ||
          std::memcmp(plain->fitness_now.data(), other->fitness_now.data(),
                      sizeof plain->fitness_now) != 0) {
        std::fprintf(stderr, "solve path %d differs from the plain path\n", static_cast<int>(path));
        return false;
      }
    }
  }
  return true;
}

// Refuses to time an exact objective that is not, at every search point where it is finite, the
// plain step-by-step evaluation's to the bit (support/plain_curve.h), nor finite where that is not.
bool objective_is_the_plain_one() {
  ObjectiveRecords r;
  ExpectedWorkspace workspace;
  ExpectedCurve curve;
  ModelParameters p;
  ExactRecords exact{p, *r.model, workspace, curve, r.observations};
  for (const ModelParameters& point : search_points()) {
    p = point;
    const double searched = exact_search_objective(exact);
    const testing::PlainCurve plain = testing::plain_curve(r.model->decision_table, p, TMAX);
    const double want = testing::plain_exact_score(plain.rows, r.observations, p.real_N);
    const bool same = std::isfinite(want) ? std::memcmp(&searched, &want, sizeof want) == 0
                                          : !std::isfinite(searched);
    if (!same) {
      std::fprintf(stderr, "the exact objective is %.17g where the plain evaluation gives %.17g\n",
                   searched, want);
      return false;
    }
  }
  return true;
}

// Refuses to time a fast path that does not give the plain path's results.
bool paths_agree() {
  for (const Policy* policy : {&REALISTIC, &NOBODY_SETTLES}) {
    CohortRecords plain;
    CohortRecords fast;
    for (int rep = 0; rep < 3; ++rep) {
      init_cohort_reference(*plain.cohort, policy->parameters, plain.generator);
      run_cohort_reference(*plain.cohort, policy->parameters, policy->table, plain.generator,
                           plain.tables);
      init_cohort_fast(*fast.cohort, policy->parameters, fast.generator);
      run_cohort_fast(*fast.cohort, policy->parameters, policy->table, fast.generator, fast.tables);
    }
    for (int i = 0; i <= NLARVAE; ++i) {
      const Larva& a = (*plain.cohort)[i];
      const Larva& b = (*fast.cohort)[i];
      if (a.energy != b.energy || a.settle_time != b.settle_time ||
          a.settle_site != b.settle_site) {
        std::fprintf(stderr, "%s: record %d differs between the paths\n", policy->name, i);
        return false;
      }
    }
    if (plain.generator.random_seed != fast.generator.random_seed ||
        plain.tables.max_steps_run != fast.tables.max_steps_run) {
      std::fprintf(stderr, "%s: the generator or max_steps_run differs\n", policy->name);
      return false;
    }
  }
  ObjectiveRecords plain;
  ObjectiveRecords fast;
  FitRecords plain_records = plain.fit();
  FitRecords fast_records = fast.fit();
  const float plain_value = plain_objective(plain.point, plain_records);
  const float fast_value = neg_log_pseudo_likelihood(fast.point, fast_records);
  if (plain_value != fast_value || plain.generator.random_seed != fast.generator.random_seed) {
    std::fprintf(stderr, "the objective differs between the paths: %.9g against %.9g\n",
                 plain_value, fast_value);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace settle

int main(int argc, char** argv) {
  settle::REALISTIC = settle::realistic_policy();
  settle::NOBODY_SETTLES = settle::nobody_settles_policy();
  settle::EXAMPLE = settle::example_policy();
  if (argc == 3 && std::string(argv[1]) == "--write-search-points") {
    return settle::write_search_points(argv[2]) ? 0 : 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--replay-objective") {
    return settle::replay_objective(std::strtoull(argv[2], nullptr, 10));
  }
  if (!settle::paths_agree() || !settle::solve_paths_agree() ||
      !settle::objective_is_the_plain_one()) {
    return 1;
  }
  settle::register_benchmarks();
  // The defaults go first, so that flags given on the command line override them.
  std::vector<char*> arguments{argv[0]};
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.end(), {repetitions, interleaving});
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  settle::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  settle::print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
