#include "fit/profile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <new>

#include "fit/fit_space.h"
#include "fit/multi_start.h"

namespace settle {

ProfileRow unheld_row(const ModelParameters& parameters, double objective) {
  ProfileRow row;
  row.objective = objective;
  for (int k = 1; k <= NFITTED; ++k) row.values[k] = parameters.*fitted_key(k).real_field;
  return row;
}

namespace {

// The grid value of point j of free parameter i, in fit coordinates.
double grid_value(const SearchSpace& space, int i, int j, int points) {
  if (j == points - 1) return space.upper[i];
  return space.lower[i] + j * (space.upper[i] - space.lower[i]) / (points - 1);
}

// What the points of one task share: the function of its thread, the archive of the task (made
// from `model` at its first point, so that a task with nothing to do makes none), the stop flag
// and, on the starting thread, the host's poll.
struct PointContext {
  SearchFunction& function;
  PointArchive& archive;
  const PointArchive& model;
  StopFlag& stop;
  Cancellation* poll;

  void offer(const double* x, double value) {
    if (archive.dimension() != model.dimension()) archive = model;
    archive.offer(x, value);
  }
};

// The best objective with free parameter i held at `held` (a fit coordinate), searched from the
// others' coordinates in `x`, which are left at the point found: from there, then from each of
// the settings' other points with the held value put in.
ProfileRow profile_point(const SearchSpace& space, std::vector<double>& x, int i, double held,
                         const ProfileSettings& settings, unsigned long seed,
                         std::span<const std::vector<double>> others, PointContext& context) {
  std::vector<double> lower;
  std::vector<double> upper;
  std::vector<double> start;
  for (int k = 0; k < space.count; ++k) {
    if (k == i) continue;
    lower.push_back(space.lower[k]);
    upper.push_back(space.upper[k]);
    start.push_back(x[k]);
  }
  auto expand = [&x, i](const double* rest) {
    for (std::size_t k = 0, o = 0; k < x.size(); ++k) {
      if (static_cast<int>(k) != i) x[k] = rest[o++];
    }
  };
  x[i] = held;
  SearchProblem problem;
  problem.dimension = space.count - 1;
  problem.lower = lower.data();
  problem.upper = upper.data();
  problem.objective = [&](const double* rest) {
    expand(rest);
    const double value = context.function.value(x.data());
    context.offer(x.data(), value);
    return value;
  };
  problem.stop = &context.stop;
  problem.poll = context.poll;
  double value = 0;
  if (problem.dimension > 0) {
    // the library's memory running out on this thread: the pool runs the task again elsewhere
    auto checked = [](SearchOutcome outcome) {
      if (outcome.failed && outcome.stop == "OUT_OF_MEMORY") throw std::bad_alloc();
      return outcome;
    };
    SearchOutcome best = checked(run_search(problem, settings.phases, start, seed, nullptr));
    for (const std::vector<double>& other : others) {
      std::vector<double> from;
      for (int k = 0; k < space.count; ++k) {
        if (k != i) from.push_back(other[static_cast<std::size_t>(k)]);
      }
      SearchOutcome outcome =
          checked(run_search(problem, std::span(&settings.from_others, 1), from, seed, nullptr));
      if (outcome.value < best.value) best = outcome;
    }
    expand(best.x.data());
    value = best.value;
  } else {
    value = context.function.value(x.data());
    context.offer(x.data(), value);
  }
  ModelParameters parameters = space.base;
  set_search_point(space, x.data(), parameters);
  ProfileRow row = unheld_row(parameters, value);
  row.coordinate = space.coordinate[i];
  row.held = free_value_at(space, i, held);
  return row;
}

// Seeds of the points: each its own, by what it is, so that its answer does not depend on the
// thread it ran on.
unsigned long point_seed(const ProfileSettings& settings, int i, int j, int kind) {
  return settings.seed + 7919UL * static_cast<unsigned long>(i + 1) +
         104729UL * static_cast<unsigned long>(j) + 15485863UL * static_cast<unsigned long>(kind);
}
constexpr int GRID_POINT = 0;
constexpr int REFINED_POINT = 1;
constexpr int SMOOTHED_POINT = 2;
constexpr int POLISHED_POINT = 3;
constexpr int CROSSED_POINT = 4;
constexpr int THOROUGH_POINT = 5;            // and on, one kind for each start
constexpr int THOROUGH_RANK_SPAN = 1 << 28;  // microseconds, more than any search takes

// A run of grid points of one parameter, walked from `start`, each point from where the one
// before ended: the others then follow a valley as the held value moves along it.
struct Segment {
  int i = 0;      // the free parameter held
  int first = 0;  // grid index of its first point
  int count = 0;
  int step = 1;  // +1 up the grid, -1 down
};

// The segments of every parameter: from the answer outwards on each side, cut into runs of at
// most PROFILE_SEGMENT_POINTS points so that the threads share the work evenly.
std::vector<Segment> grid_segments(const SearchSpace& space, const std::vector<double>& x,
                                   int points) {
  std::vector<Segment> segments;
  for (int i = 0; i < space.count; ++i) {
    int up = 0;  // the first grid value at or above the answer
    while (up < points && grid_value(space, i, up, points) < x[static_cast<std::size_t>(i)]) ++up;
    for (int j = up; j < points; j += PROFILE_SEGMENT_POINTS) {
      segments.push_back({i, j, std::min(PROFILE_SEGMENT_POINTS, points - j), 1});
    }
    for (int j = up - 1; j >= 0; j -= PROFILE_SEGMENT_POINTS) {
      segments.push_back({i, j, std::min(PROFILE_SEGMENT_POINTS, j + 1), -1});
    }
  }
  return segments;
}

// Where a segment's walk begins: the answer for the segment next to it; further out, the best
// point known in the cell of the segment's first value, when there is one, which a walk from
// the answer would otherwise have to reach.
std::vector<double> segment_start(const SearchSpace& space, const std::vector<double>& x,
                                  const Segment& segment, const PointArchive& archive, int points) {
  const double held = grid_value(space, segment.i, segment.first, points);
  const double next = grid_value(space, segment.i, segment.first - segment.step, points);
  const bool beside_answer =
      segment.step > 0
          ? next < x[static_cast<std::size_t>(segment.i)] || segment.first == 0
          : next >= x[static_cast<std::size_t>(segment.i)] || segment.first == points - 1;
  if (beside_answer) return x;
  const std::vector<ArchivedPoint> bests = archive.cell_bests(segment.i);
  const ArchivedPoint* nearest = nullptr;
  for (const ArchivedPoint& point : bests) {
    const double distance = std::fabs(point.x[static_cast<std::size_t>(segment.i)] - held);
    if (nearest == nullptr ||
        distance < std::fabs(nearest->x[static_cast<std::size_t>(segment.i)] - held)) {
      nearest = &point;
    }
  }
  return nearest != nullptr ? nearest->x : x;
}

// The starts that a grid point is searched from besides its neighbour's end: `others`, and the
// best known points within `level` whose value of parameter i lies within a grid spacing of
// `held`, which another search found there (with the held value put in, they start in the
// region they found).
std::vector<std::vector<double>> starts_near(const SearchSpace& space, int i, double held,
                                             const PointArchive& known, double level,
                                             std::span<const std::vector<double>> others,
                                             int points) {
  std::vector<std::vector<double>> starts(others.begin(), others.end());
  const double spacing = (space.upper[i] - space.lower[i]) / (points - 1);
  for (const ArchivedPoint& point : known.cell_bests(i)) {
    if (point.value <= level && std::fabs(point.x[static_cast<std::size_t>(i)] - held) < spacing) {
      starts.push_back(point.x);
    }
  }
  return starts;
}

std::vector<ProfileRow> walk_segment(const SearchSpace& space, const Segment& segment,
                                     std::vector<double> at, const ProfileSettings& settings,
                                     std::span<const std::vector<double>> others,
                                     const PointArchive& known, double level,
                                     PointContext& context) {
  std::vector<ProfileRow> rows;
  for (int n = 0, j = segment.first; n < segment.count; ++n, j += segment.step) {
    if (context.stop.raised()) break;
    const double held = grid_value(space, segment.i, j, settings.points);
    const std::vector<std::vector<double>> starts =
        starts_near(space, segment.i, held, known, level, others, settings.points);
    rows.push_back(profile_point(space, at, segment.i, held, settings,
                                 point_seed(settings, segment.i, j, GRID_POINT), starts, context));
  }
  return rows;
}

// The fit coordinates of a row's point.
std::vector<double> coordinates_of(const SearchSpace& space, const ProfileRow& row) {
  std::vector<double> x(static_cast<std::size_t>(space.count));
  for (int k = 0; k < space.count; ++k) {
    const ParameterKey& key = fitted_key(space.coordinate[k]);
    x[static_cast<std::size_t>(k)] = fit_coordinate_of(key, row.values[space.coordinate[k]]);
  }
  return x;
}

// The held parameter's fit coordinate in a row of parameter i's profile.
double held_coordinate(const SearchSpace& space, int i, const ProfileRow& row) {
  return fit_coordinate_of(fitted_key(space.coordinate[i]), row.held);
}

// Takes `again`, a search of the same row, where it scores lower; the row keeps its grid value,
// not the round trip of it through the search.
void keep_lower(ProfileRow& row, ProfileRow again) {
  if (!(again.objective < row.objective)) return;
  again.held = row.held;
  row = std::move(again);
}

// Where the valley that passes through `near` (held at near_held) and `far` (at far_held) lies
// when held at `held`, on the straight line through them: the others follow the held parameter
// along a curved valley, and a narrow one may be missed from the nearer point alone. The step
// beyond `near` is at most twice the one between them, and the point stays in the box.
std::vector<double> continued(const SearchSpace& space, const std::vector<double>& near,
                              double near_held, const std::vector<double>& far, double far_held,
                              double held) {
  const double ratio = std::clamp((held - near_held) / (near_held - far_held), 0.0, 2.0);
  std::vector<double> x = near;
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] = std::clamp(near[k] + ratio * (near[k] - far[k]), space.lower[k], space.upper[k]);
  }
  return x;
}

// Sweeps a parameter's rows up the grid (step +1) or down it (-1): each row is searched again
// locally from where its neighbour behind it ended, whichever of them is lower, and from the
// line through the two rows behind it, and keeps the best point. A valley that a walk reached
// is so followed past the end of the walk, where the next walk may have begun elsewhere, and a
// walk from the other side may reach one that this side did not. A profile is the best that
// the searches found, so this can only lower it.
void sweep_profile(const SearchSpace& space, int i, int step, const ProfileSettings& settings,
                   PointContext& context, std::vector<ProfileRow>& rows) {
  const auto n = static_cast<int>(rows.size());
  ProfileSettings local = settings;
  local.phases = {settings.phases.front()};
  const int first = step > 0 ? 1 : n - 2;
  for (int j = first; j >= 0 && j < n; j += step) {
    if (context.stop.raised()) return;
    const ProfileRow& behind = rows[static_cast<std::size_t>(j - step)];
    ProfileRow& row = rows[static_cast<std::size_t>(j)];
    const double held = held_coordinate(space, i, row);
    std::vector<std::vector<double>> starts{coordinates_of(space, behind)};
    const int further = j - 2 * step;
    if (further >= 0 && further < n) {
      const ProfileRow& far = rows[static_cast<std::size_t>(further)];
      const double near_held = held_coordinate(space, i, behind);
      const double far_held = held_coordinate(space, i, far);
      if (near_held != far_held) {
        starts.push_back(continued(space, starts.front(), near_held, coordinates_of(space, far),
                                   far_held, held));
      }
    }
    for (std::size_t s = 0; s < starts.size(); ++s) {
      const unsigned long seed = point_seed(
          settings, i, 4 * j + 2 * static_cast<int>(s) + (step > 0 ? 0 : 1), SMOOTHED_POINT);
      keep_lower(row, profile_point(space, starts[s], i, held, local, seed, {}, context));
    }
  }
}

// The valleys that a parameter's profile found: the points of its rows within `level` and the
// best archived points of its cells within it, best first, one of each region, at most `cap`.
// The held coordinate is left out of the distance: it is put in anew wherever they are used.
std::vector<std::vector<double>> profile_valleys(const SearchSpace& space, int i,
                                                 const std::vector<ProfileRow>& rows,
                                                 const PointArchive& archive, double level,
                                                 int cap) {
  std::vector<ArchivedPoint> found;
  for (const ProfileRow& row : rows) {
    if (row.objective <= level) found.push_back({coordinates_of(space, row), row.objective});
  }
  for (const ArchivedPoint& point : archive.cell_bests(i)) {
    if (point.value <= level) found.push_back(point);
  }
  std::stable_sort(found.begin(), found.end(), [](const ArchivedPoint& a, const ArchivedPoint& b) {
    return a.value < b.value;
  });
  std::vector<std::vector<double>> valleys;
  for (const ArchivedPoint& point : found) {
    if (static_cast<int>(valleys.size()) >= cap) break;
    auto near = [&](const std::vector<double>& x) {
      double sum = 0;
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (static_cast<int>(k) != i) sum += (x[k] - point.x[k]) * (x[k] - point.x[k]);
      }
      return sum <= REGION_SEPARATION * REGION_SEPARATION;
    };
    if (std::none_of(valleys.begin(), valleys.end(), near)) valleys.push_back(point.x);
  }
  return valleys;
}

// Two neighbouring grid rows of parameter i between which the profile is refined: `from` the
// lower of them, whose point the new points are searched from, `to` the other.
struct Refinement {
  int i = 0;
  ProfileRow from;
  ProfileRow to;
  bool crossing = false;  // refined all across; a jump gets its midpoint alone
};

// Where neighbouring grid rows lie on both sides of the level, or where the profile jumps by
// more than the threshold near it (a sign that one of them missed the valley the other found).
std::vector<Refinement> refinements_of(int i, const std::vector<ProfileRow>& rows,
                                       double threshold) {
  std::vector<Refinement> refinements;
  for (std::size_t j = 1; j < rows.size(); ++j) {
    const ProfileRow& a = rows[j - 1];
    const ProfileRow& b = rows[j];
    const bool a_in = a.objective <= threshold;
    const bool b_in = b.objective <= threshold;
    const ProfileRow& lower = a.objective <= b.objective || std::isnan(b.objective) ? a : b;
    const ProfileRow& upper = &lower == &a ? b : a;
    if (a_in != b_in) {
      refinements.push_back({i, lower, upper, true});
    } else if (lower.objective <= threshold + PROFILE_THRESHOLD &&
               !(std::fabs(a.objective - b.objective) <= PROFILE_THRESHOLD)) {
      refinements.push_back({i, lower, upper, false});
    }
  }
  return refinements;
}

// Point m of a refinement: a crossing's cell cut into PROFILE_REFINEMENT, or a jump's midpoint,
// searched from the lower row's point.
ProfileRow refined_point(const SearchSpace& space, const Refinement& refinement, int m,
                         const ProfileSettings& settings, int index, PointContext& context) {
  const int i = refinement.i;
  const ParameterKey& key = fitted_key(space.coordinate[i]);
  std::vector<double> at = coordinates_of(space, refinement.from);
  const double from = fit_coordinate_of(key, refinement.from.held);
  const double to = fit_coordinate_of(key, refinement.to.held);
  const double held = from + (to - from) * m / PROFILE_REFINEMENT;
  const unsigned long seed = point_seed(settings, i, index, REFINED_POINT);
  return profile_point(space, at, i, held, settings, seed, {}, context);
}

// Up to `cap` starts within `level`: the best points of the best regions, half of them at most,
// then the best distinct points that are not among those: other valleys first, then the spread
// of the best one.
std::vector<std::vector<double>> good_starts(const PointArchive& archive, int cap, double level) {
  std::vector<std::vector<double>> starts;
  for (const ArchivedPoint& point : archive.regions((cap + 1) / 2, level)) {
    starts.push_back(point.x);
  }
  const std::size_t regions = starts.size();
  for (const ArchivedPoint& point : archive.distinct(cap, level)) {
    if (static_cast<int>(starts.size()) >= cap) break;
    auto same = [&point](const std::vector<double>& x) { return x == point.x; };
    const auto end = starts.begin() + static_cast<std::ptrdiff_t>(regions);
    if (std::none_of(starts.begin(), end, same)) starts.push_back(point.x);
  }
  return starts;
}

// Tasks that each keep an archive of their own, merged in their order afterwards, taken in
// `order`.
TasksRun run_archived(int count, const ProfileSettings& settings, const SearchFunctionMaker& make,
                      PointArchive& archive, const std::function<void(int, PointContext&)>& body,
                      const TaskOrder& order = {}) {
  std::vector<PointArchive> archives(static_cast<std::size_t>(count));
  const PointArchive model = archive.emptied();
  StopFlag stop;
  Task task = [&](int index, SearchFunction& function, StopFlag& flag, Cancellation* poll) {
    PointArchive& own = archives[static_cast<std::size_t>(index)];
    own = PointArchive{};  // afresh, should the task be run again
    PointContext context{function, own, model, flag, poll};
    body(index, context);
  };
  TasksRun run =
      run_ordered_tasks(count, settings.threads, make, task, order, settings.cancellation, stop);
  for (const PointArchive& kept : archives) archive.merge(kept);
  return run;
}

// Where the stages of the rows' second search begin, by task: each row of every profile searched
// again from its profile's valleys; then, for each parameter, its rows taken in; its two sweeps;
// the better of them taken; its rows near the level searched thoroughly, each start a slot of its
// own (a row that is not near the level leaves its slots empty), a row's later batches of starts
// waiting for its batch before them (and left empty once its starts agree). A stage of one
// parameter waits only for that parameter's stage before it, so the threads do not wait for the
// slowest parameter at every stage; its results are the same as stage after stage.
struct AgainTasks {
  int crossed = 0;  // the first row searched from the valleys
  int taken_in = 0;
  int sweeps = 0;
  int better = 0;
  int thorough = 0;
  int count = 0;
  std::vector<int> first_slot;  // by parameter: its first thorough slot (one past the end last)
  int starts = 0;               // slots of a row: its most starts
  int first_batch = 0;          // its first batch of starts
  int batch = 0;                // and each batch after it

  // The batch of a row's start s: 0 for the first, then 1, 2, ...
  int batch_of(int s) const { return s < first_batch ? 0 : 1 + (s - first_batch) / batch; }
};

AgainTasks again_tasks(const std::vector<std::vector<ProfileRow>>& profiles,
                       const ProfileSettings& settings) {
  const bool thoroughly = settings.thorough_starts > 0 && !settings.thorough.empty();
  const int first = thoroughly ? settings.thorough_starts : 0;
  const bool more =
      thoroughly && settings.thorough_batch > 0 && settings.thorough_max_starts > first;
  const int starts = more ? settings.thorough_max_starts : first;
  const auto parameters = static_cast<int>(profiles.size());
  AgainTasks tasks;
  int rows = 0;
  for (const std::vector<ProfileRow>& profile : profiles) rows += static_cast<int>(profile.size());
  tasks.taken_in = rows;
  tasks.sweeps = tasks.taken_in + parameters;
  tasks.better = tasks.sweeps + 2 * parameters;
  tasks.thorough = tasks.better + parameters;
  tasks.first_slot.push_back(tasks.thorough);
  for (const std::vector<ProfileRow>& profile : profiles) {
    tasks.first_slot.push_back(tasks.first_slot.back() + static_cast<int>(profile.size()) * starts);
  }
  tasks.count = tasks.first_slot.back();
  tasks.starts = starts;
  tasks.first_batch = first;
  tasks.batch = more ? settings.thorough_batch : 1;
  return tasks;
}

// The stages in their order: the sweeps, which follow a whole profile one row after another,
// first of the ready tasks; then the rows that they wait for; the thorough starts last.
TaskOrder again_order(const AgainTasks& tasks, const std::vector<std::pair<int, int>>& crossings,
                      const std::vector<int>& crossing_position) {
  const auto parameters = static_cast<int>(tasks.first_slot.size()) - 1;
  TaskOrder order;
  order.waits_for.resize(static_cast<std::size_t>(tasks.count));
  order.rank.resize(static_cast<std::size_t>(tasks.count));
  for (int k = 0; k < tasks.count; ++k) {
    const int stage = k < tasks.taken_in ? 1 : k < tasks.thorough ? 0 : 2;
    const int within = k < tasks.taken_in ? crossing_position[static_cast<std::size_t>(k)] : k;
    order.rank[static_cast<std::size_t>(k)] = stage * tasks.count + within;
  }
  for (int k = 0; k < tasks.taken_in; ++k) {
    const int i = crossings[static_cast<std::size_t>(k)].first;
    order.waits_for[static_cast<std::size_t>(tasks.taken_in + i)].push_back(k);
  }
  for (int i = 0; i < parameters; ++i) {
    for (const int sweep : {tasks.sweeps + 2 * i, tasks.sweeps + 2 * i + 1}) {
      order.waits_for[static_cast<std::size_t>(sweep)].push_back(tasks.taken_in + i);
      order.waits_for[static_cast<std::size_t>(tasks.better + i)].push_back(sweep);
    }
    const int first = tasks.first_slot[static_cast<std::size_t>(i)];
    for (int k = first; k < tasks.first_slot[static_cast<std::size_t>(i) + 1]; ++k) {
      std::vector<int>& waits = order.waits_for[static_cast<std::size_t>(k)];
      waits.push_back(tasks.better + i);
      // a later batch of a row waits for the batch before it, which decides whether it runs
      const int row = first + (k - first) / tasks.starts * tasks.starts;
      const int batch = tasks.batch_of((k - first) % tasks.starts);
      for (int s = 0; batch > 0 && s < tasks.starts; ++s) {
        if (tasks.batch_of(s) == batch - 1) waits.push_back(row + s);
      }
    }
  }
  return order;
}

int microseconds_since(std::chrono::steady_clock::time_point began) {
  const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  return static_cast<int>(std::min<long long>(taken.count(), THOROUGH_RANK_SPAN - 1));
}

// The rank of a thorough start, the last stage: the costlier its row's search from the valleys
// was, the sooner it goes. A start's cost follows the objective's where the row lies, which is
// up to twenty times the usual in some regions (nearly all of it in the curve's steps), and a
// costly row's later batch, left to the end, ran alone for seconds. The order changes no
// result, only when each start runs.
int thorough_rank(const AgainTasks& tasks, const std::vector<int>& crossed_microseconds, int k) {
  // the slots, like the rows searched from the valleys, are by parameter, then by row
  const auto row = static_cast<std::size_t>((k - tasks.thorough) / tasks.starts);
  return 2 * tasks.count + THOROUGH_RANK_SPAN - crossed_microseconds[row];
}

// Where each task goes in an order by weight, the heaviest first, ties by index: position[k]
// of task k, from 0.
std::vector<int> positions_by_weight(const std::vector<double>& weight) {
  std::vector<int> order(weight.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  std::stable_sort(order.begin(), order.end(), [&weight](int a, int b) {
    return weight[static_cast<std::size_t>(a)] > weight[static_cast<std::size_t>(b)];
  });
  std::vector<int> position(order.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    position[static_cast<std::size_t>(order[p])] = static_cast<int>(p);
  }
  return position;
}

// Whether row j of a profile is searched by the thorough starts: it lies near the level, where
// it decides an interval's end. A row at a bound decides whether the interval reaches it,
// however far above the level the walk left it: a walk that lost its valley on the way there
// says nothing.
bool searched_thoroughly(const std::vector<ProfileRow>& rows, std::size_t j, double threshold) {
  const double objective = rows[j].objective;
  const bool at_bound = j == 0 || j + 1 == rows.size();
  return objective > threshold - PROFILE_THOROUGH_BELOW &&
         (at_bound || objective <= threshold + PROFILE_THOROUGH_ABOVE);
}

// The order in which the rows are searched from the valleys: the rows of the parameters with
// the most rows near the level first, since each parameter's thorough starts wait for its rows
// and its two sweeps, one row after another; a parameter whose chain began last ran its sweeps
// and then its starts nearly alone. Rows are counted as the walks left them, which the searches
// since then change little; the order changes no result, only when each row runs.
std::vector<int> crossing_order(const std::vector<std::vector<ProfileRow>>& profiles,
                                const std::vector<std::pair<int, int>>& crossings,
                                double threshold) {
  std::vector<int> near(profiles.size(), 0);
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    for (std::size_t j = 0; j < profiles[i].size(); ++j) {
      near[i] += searched_thoroughly(profiles[i], j, threshold) ? 1 : 0;
    }
  }
  std::vector<double> weight;
  for (const auto& [i, j] : crossings) weight.push_back(near[static_cast<std::size_t>(i)]);
  return positions_by_weight(weight);
}

// A profile of these data is often a patchwork of valleys, each reached at some of its values
// and missed at others: every row is searched again, briefly, from each valley of its profile
// with its held value put in, each row a task of its own. Then each parameter's rows are swept
// up and down, its two sweeps tasks of their own from the same rows; each row keeps the better
// of the two. On these data the objective with one parameter held is itself a patchwork of
// narrow valleys that local searches from neighbouring rows and known points often miss. Where
// a row decides an interval's end, near the level, it is searched as the fit itself is: by
// independent global starts, each start a task of its own so that the threads share them evenly.
TasksRun search_rows_again(const SearchSpace& space, const ProfileSettings& settings,
                           const SearchFunctionMaker& make, PointArchive& archive, double threshold,
                           std::vector<std::vector<ProfileRow>>& profiles) {
  std::vector<std::vector<std::vector<double>>> valleys;
  std::vector<std::pair<int, int>> crossings;
  for (int i = 0; i < space.count; ++i) {
    const std::vector<ProfileRow>& rows = profiles[static_cast<std::size_t>(i)];
    valleys.push_back(profile_valleys(space, i, rows, archive, threshold, PROFILE_VALLEYS));
    for (int j = 0; j < static_cast<int>(rows.size()); ++j) crossings.emplace_back(i, j);
  }
  ProfileSettings brief = settings;
  brief.phases = {settings.from_others};
  ProfileSettings thorough = settings;
  thorough.phases = settings.thorough;
  const AgainTasks tasks = again_tasks(profiles, settings);
  const int starts = tasks.starts;
  std::vector<ProfileRow> crossed(crossings.size());
  std::vector<int> crossed_microseconds(crossings.size(), 0);
  std::vector<std::vector<ProfileRow>> swept(2 * profiles.size());
  std::vector<std::vector<char>> near_level(profiles.size());
  std::vector<ProfileRow> found(static_cast<std::size_t>(tasks.count - tasks.thorough));
  std::vector<char> ran(found.size(), 0);  // each slot's own, written before those after it read
  auto body = [&](int k, PointContext& c) {
    if (k < tasks.taken_in) {
      const auto [i, j] = crossings[static_cast<std::size_t>(k)];
      const ProfileRow& row = profiles[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      std::vector<double> at = coordinates_of(space, row);
      const double held = held_coordinate(space, i, row);
      const auto began = std::chrono::steady_clock::now();
      crossed[static_cast<std::size_t>(k)] =
          profile_point(space, at, i, held, brief, point_seed(settings, i, j, CROSSED_POINT),
                        valleys[static_cast<std::size_t>(i)], c);
      crossed_microseconds[static_cast<std::size_t>(k)] = microseconds_since(began);
    } else if (k < tasks.sweeps) {
      const auto i = static_cast<std::size_t>(k - tasks.taken_in);
      for (int r = 0; r < tasks.taken_in; ++r) {
        const auto [ri, rj] = crossings[static_cast<std::size_t>(r)];
        if (static_cast<std::size_t>(ri) != i) continue;
        keep_lower(profiles[i][static_cast<std::size_t>(rj)], crossed[static_cast<std::size_t>(r)]);
      }
      swept[2 * i] = profiles[i];
      swept[2 * i + 1] = profiles[i];
    } else if (k < tasks.better) {
      const int sweep = k - tasks.sweeps;
      sweep_profile(space, sweep / 2, sweep % 2 == 0 ? 1 : -1, settings, c,
                    swept[static_cast<std::size_t>(sweep)]);
    } else if (k < tasks.thorough) {
      const auto i = static_cast<std::size_t>(k - tasks.better);
      std::vector<char>& near = near_level[i];
      for (std::size_t j = 0; j < profiles[i].size(); ++j) {
        const ProfileRow& up = swept[2 * i][j];
        const ProfileRow& down = swept[2 * i + 1][j];
        profiles[i][j] = down.objective < up.objective ? down : up;
        near.push_back(searched_thoroughly(profiles[i], j, threshold));
      }
    } else {
      int i = 0;
      while (k >= tasks.first_slot[static_cast<std::size_t>(i) + 1]) ++i;
      const int slot = k - tasks.first_slot[static_cast<std::size_t>(i)];
      const int j = slot / starts;
      if (!near_level[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]) return;
      // as in the fit: more starts, a batch at a time, while fewer than two agree
      const int first = k - slot % starts;
      const int batch = tasks.batch_of(slot % starts);
      // from the lowest of the row and its starts so far, which keeps the row's held value
      const ProfileRow* from = &profiles[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      std::vector<double> before;
      for (int s = 0; batch > 0 && tasks.batch_of(s) < batch; ++s) {
        const auto earlier = static_cast<std::size_t>(first + s - tasks.thorough);
        if (ran[earlier] == 0) continue;
        before.push_back(found[earlier].objective);
        if (found[earlier].objective < from->objective) from = &found[earlier];
      }
      if (batch > 0 && agreeing(before, settings.thorough_agreement) >= 2) return;
      ran[static_cast<std::size_t>(k - tasks.thorough)] = 1;
      const ProfileRow& row = *from;
      std::vector<double> at = coordinates_of(space, row);
      const double held = held_coordinate(space, i, row);
      const unsigned long seed = point_seed(settings, i, j, THOROUGH_POINT + slot % starts);
      found[static_cast<std::size_t>(k - tasks.thorough)] =
          profile_point(space, at, i, held, thorough, seed, {}, c);
    }
  };
  TaskOrder order = again_order(tasks, crossings, crossing_order(profiles, crossings, threshold));
  order.rank_when_ready = [&](int k) {
    return k < tasks.thorough ? order.rank[static_cast<std::size_t>(k)]
                              : thorough_rank(tasks, crossed_microseconds, k);
  };
  TasksRun run = run_archived(tasks.count, settings, make, archive, body, order);
  if (run.end != TasksEnd::DONE) return run;
  for (int i = 0; i < space.count; ++i) {
    for (int k = tasks.first_slot[static_cast<std::size_t>(i)];
         k < tasks.first_slot[static_cast<std::size_t>(i) + 1]; ++k) {
      const int j = (k - tasks.first_slot[static_cast<std::size_t>(i)]) / starts;
      if (ran[static_cast<std::size_t>(k - tasks.thorough)] == 0) continue;
      keep_lower(profiles[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)],
                 found[static_cast<std::size_t>(k - tasks.thorough)]);
    }
  }
  return run;
}

}  // namespace

namespace {

// Where the stages of the walks and their refinement begin, by task: the walks of the grid's
// segments; for each parameter, its grid rows gathered and its refinement planned; then its
// new points, each a slot of its own (those beyond the plan's points left empty). The plan of
// a parameter waits only for its own walks, and its points are numbered within it, so that the
// new points of one parameter fill the threads while the walks of others end.
struct WalkTasks {
  int plans = 0;
  int count = 0;
  std::vector<int> first_slot;  // by parameter: its first new point (one past the end last)
};

ProfileRow answer_row(const SearchSpace& space, const std::vector<double>& x, double best, int i) {
  ModelParameters parameters = space.base;
  set_search_point(space, x.data(), parameters);
  ProfileRow answer = unheld_row(parameters, best);
  answer.coordinate = space.coordinate[i];
  answer.held = answer.values[answer.coordinate];
  return answer;
}

void sort_by_held(std::vector<ProfileRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ProfileRow& a, const ProfileRow& b) { return a.held < b.held; });
}

// The order in which the walks are taken: the farthest from the answer first. Far from it the
// held value takes the others to regions where the objective may cost many times the usual (on
// one dataset two walks far out took three times a typical walk), and a costly walk taken last
// ran alone at the end; near the answer the costs are alike. The order changes no result, only
// when each walk runs.
std::vector<int> walk_order(const SearchSpace& space, const std::vector<double>& x,
                            const std::vector<Segment>& segments, int points) {
  std::vector<double> distance;
  for (const Segment& segment : segments) {
    const auto i = static_cast<std::size_t>(segment.i);
    const double width = space.upper[segment.i] - space.lower[segment.i];
    distance.push_back(std::fabs(grid_value(space, segment.i, segment.first, points) - x[i]) /
                       width);
  }
  return positions_by_weight(distance);
}

TasksRun walk_and_refine(const SearchSpace& space, const std::vector<double>& x, double best,
                         const ProfileSettings& settings, const SearchFunctionMaker& make,
                         PointArchive& archive, const std::vector<Segment>& segments,
                         const std::vector<std::vector<double>>& starts,
                         const std::vector<std::vector<double>>& others,
                         std::vector<std::vector<ProfileRow>>& profiles) {
  const double threshold = best + PROFILE_THRESHOLD;
  const auto parameters = static_cast<std::size_t>(space.count);
  const int walks = static_cast<int>(segments.size());
  WalkTasks tasks;
  tasks.plans = walks;
  std::vector<int> grid_rows(parameters, 0);
  for (const Segment& segment : segments) {
    grid_rows[static_cast<std::size_t>(segment.i)] += segment.count;
  }
  tasks.first_slot.push_back(walks + space.count);
  for (std::size_t i = 0; i < parameters; ++i) {
    // a refinement lies between neighbouring rows, the answer among them
    tasks.first_slot.push_back(tasks.first_slot.back() + (PROFILE_REFINEMENT - 1) * grid_rows[i]);
  }
  tasks.count = tasks.first_slot.back();
  TaskOrder order;
  order.rank.resize(static_cast<std::size_t>(tasks.count));
  order.waits_for.resize(static_cast<std::size_t>(tasks.count));
  const std::vector<int> position = walk_order(space, x, segments, settings.points);
  for (int k = 0; k < tasks.count; ++k) {
    const int stage = k < walks ? 1 : k < tasks.first_slot.front() ? 0 : 2;
    const int within = k < walks ? position[static_cast<std::size_t>(k)] : k;
    order.rank[static_cast<std::size_t>(k)] = stage * tasks.count + within;
  }
  for (int k = 0; k < walks; ++k) {
    order.waits_for[static_cast<std::size_t>(tasks.plans + segments[static_cast<std::size_t>(k)].i)]
        .push_back(k);
  }
  for (int i = 0; i < space.count; ++i) {
    for (int k = tasks.first_slot[static_cast<std::size_t>(i)];
         k < tasks.first_slot[static_cast<std::size_t>(i) + 1]; ++k) {
      order.waits_for[static_cast<std::size_t>(k)].push_back(tasks.plans + i);
    }
  }
  std::vector<std::vector<ProfileRow>> walked(segments.size());
  std::vector<std::vector<Refinement>> refinements(parameters);
  std::vector<std::vector<std::pair<std::size_t, int>>> points(parameters);
  std::vector<ProfileRow> refined(static_cast<std::size_t>(tasks.count - tasks.first_slot.front()));
  auto body = [&](int k, PointContext& c) {
    if (k < walks) {
      const auto at = static_cast<std::size_t>(k);
      walked[at] = walk_segment(space, segments[at], starts[at], settings, others, archive,
                                threshold + PROFILE_THRESHOLD, c);
    } else if (k < tasks.first_slot.front()) {
      // the parameter's grid rows by value; more points where its profile crosses the level or
      // jumps, and none elsewhere; the answer is a point of every profile, often the only one
      // within the level
      const auto i = static_cast<std::size_t>(k - tasks.plans);
      std::vector<ProfileRow>& rows = profiles[i];
      for (std::size_t s = 0; s < segments.size(); ++s) {
        if (static_cast<std::size_t>(segments[s].i) == i) {
          rows.insert(rows.end(), walked[s].begin(), walked[s].end());
        }
      }
      sort_by_held(rows);
      std::vector<ProfileRow> with_answer = rows;
      const ProfileRow answer = answer_row(space, x, best, static_cast<int>(i));
      with_answer.insert(std::upper_bound(with_answer.begin(), with_answer.end(), answer,
                                          [](const ProfileRow& a, const ProfileRow& b) {
                                            return a.held < b.held;
                                          }),
                         answer);
      refinements[i] = refinements_of(static_cast<int>(i), with_answer, threshold);
      // every new point a task of its own, so that the threads share them evenly
      for (std::size_t r = 0; r < refinements[i].size(); ++r) {
        if (!refinements[i][r].crossing) {
          points[i].emplace_back(r, PROFILE_REFINEMENT / 2);
          continue;
        }
        for (int m = 1; m < PROFILE_REFINEMENT; ++m) points[i].emplace_back(r, m);
      }
    } else {
      std::size_t i = 0;
      while (k >= tasks.first_slot[i + 1]) ++i;
      const auto q = static_cast<std::size_t>(k - tasks.first_slot[i]);
      if (q >= points[i].size()) return;
      const auto [r, m] = points[i][q];
      refined[static_cast<std::size_t>(k - tasks.first_slot.front())] =
          refined_point(space, refinements[i][r], m, settings, static_cast<int>(q), c);
    }
  };
  TasksRun run = run_archived(tasks.count, settings, make, archive, body, order);
  if (run.end != TasksEnd::DONE) return run;
  for (std::size_t i = 0; i < parameters; ++i) {
    for (std::size_t q = 0; q < points[i].size(); ++q) {
      profiles[i].push_back(
          refined[static_cast<std::size_t>(tasks.first_slot[i] - tasks.first_slot.front()) + q]);
    }
    sort_by_held(profiles[i]);
  }
  return run;
}

}  // namespace

ProfileRun run_profiles(const SearchSpace& space, const std::vector<double>& x, double best,
                        const SearchFunctionMaker& make, const ProfileSettings& settings,
                        PointArchive& archive) {
  ProfileRun result;
  auto note = [&result](const TasksRun& run) {
    result.threads = std::max(result.threads, run.threads);
    result.cpu_seconds += run.cpu_seconds;
    if (run.end != TasksEnd::DONE) result.end = run.end;
    return run.end == TasksEnd::DONE;
  };
  // Each point is also searched from the best distinct points known within the level, with the
  // held value put in, so that a profile can reach a region that its own walk does not.
  const double threshold = best + PROFILE_THRESHOLD;
  const std::vector<std::vector<double>> others =
      good_starts(archive, settings.other_starts, threshold);
  const std::vector<Segment> segments = grid_segments(space, x, settings.points);
  std::vector<std::vector<double>> starts;
  for (const Segment& segment : segments) {
    starts.push_back(segment_start(space, x, segment, archive, settings.points));
  }
  std::vector<std::vector<ProfileRow>> profiles(static_cast<std::size_t>(space.count));
  if (!note(walk_and_refine(space, x, best, settings, make, archive, segments, starts, others,
                            profiles))) {
    return result;
  }
  if (!note(search_rows_again(space, settings, make, archive, threshold, profiles))) {
    return result;
  }
  for (const std::vector<ProfileRow>& profile : profiles) {
    result.rows.insert(result.rows.end(), profile.begin(), profile.end());
  }
  return result;
}

ProfileRun polish_rows(const SearchSpace& space, std::vector<ProfileRow> rows,
                       const SearchFunctionMaker& make, const ProfileSettings& settings,
                       PointArchive& archive) {
  ProfileSettings local = settings;
  local.phases = {settings.phases.front()};
  const std::vector<std::vector<double>> others =
      good_starts(archive, PROFILE_POLISH_STARTS, archive.best().value + PROFILE_THRESHOLD);
  const int count = static_cast<int>(rows.size());
  TasksRun run = run_archived(count, local, make, archive, [&](int k, PointContext& c) {
    ProfileRow& row = rows[static_cast<std::size_t>(k)];
    int i = 0;
    while (space.coordinate[i] != row.coordinate) ++i;
    std::vector<double> at = coordinates_of(space, row);
    keep_lower(row, profile_point(space, at, i, held_coordinate(space, i, row), local,
                                  point_seed(settings, i, k, POLISHED_POINT), others, c));
  });
  ProfileRun result;
  result.rows = std::move(rows);
  result.end = run.end;
  result.threads = run.threads;
  result.cpu_seconds = run.cpu_seconds;
  return result;
}

namespace {

struct ProfilePoint {
  double coordinate;
  double objective;
};

// The coordinate between an outside point and an inside one where the straight line between
// their objectives meets the threshold.
double crossing(const ProfilePoint& outside, const ProfilePoint& inside, double threshold) {
  if (!std::isfinite(outside.objective) || outside.objective == inside.objective) {
    return inside.coordinate;
  }
  const double share = (outside.objective - threshold) / (outside.objective - inside.objective);
  return outside.coordinate + share * (inside.coordinate - outside.coordinate);
}

}  // namespace

std::array<ProfileInterval, NFITTED + 1> profile_intervals(std::span<const ProfileRow> rows,
                                                           std::span<const ProfileRow> known,
                                                           const SearchSpace& space,
                                                           const std::vector<double>& x,
                                                           double best, int grid_points) {
  double lowest = best;
  for (const ProfileRow& row : rows) lowest = std::min(lowest, row.objective);
  for (const ProfileRow& row : known) lowest = std::min(lowest, row.objective);
  const double threshold = lowest + PROFILE_THRESHOLD;
  std::array<ProfileInterval, NFITTED + 1> intervals{};
  // Where nothing scored, no value is within 1.92 of the best: an interval of the whole range
  // would say that the data allow every value, when they allow none.
  if (!(lowest < STAND_IN_FOR_INFINITY)) return intervals;
  for (int i = 0; i < space.count; ++i) {
    const int k = space.coordinate[i];
    const ParameterKey& key = fitted_key(k);
    std::vector<ProfilePoint> points{{x[i], best}};
    for (const ProfileRow& row : rows) {
      if (row.coordinate == k) points.push_back({fit_coordinate_of(key, row.held), row.objective});
    }
    for (std::span<const ProfileRow> others : {rows, known}) {
      for (const ProfileRow& row : others) {
        if (row.coordinate == k || !(row.objective <= threshold)) continue;
        points.push_back({fit_coordinate_of(key, row.values[k]), row.objective});
      }
    }
    std::stable_sort(
        points.begin(), points.end(),
        [](const ProfilePoint& a, const ProfilePoint& b) { return a.coordinate < b.coordinate; });
    std::size_t first = 0;
    while (first < points.size() && !(points[first].objective <= threshold)) ++first;
    std::size_t last = points.size();
    while (last > 0 && !(points[last - 1].objective <= threshold)) --last;
    if (first >= last) continue;  // nothing within: the objective is not a number
    --last;
    ProfileInterval& interval = intervals[k];
    interval.known = true;
    // a point within at a bound, from the grid or found elsewhere, takes the set to it, and so
    // does one nearer than the profile tells values apart; an end within one spacing of the
    // refined grid of a bound may lie at it, so the set is not called identified
    const double spacing = (space.upper[i] - space.lower[i]) / (grid_points - 1);
    const double refined = spacing / PROFILE_REFINEMENT;
    const bool at_lower = points[first].coordinate < space.lower[i] + 0.5 * refined;
    const bool at_upper = points[last].coordinate > space.upper[i] - 0.5 * refined;
    const double low =
        first == 0 ? points[0].coordinate : crossing(points[first - 1], points[first], threshold);
    const double high = last == points.size() - 1
                            ? points[last].coordinate
                            : crossing(points[last + 1], points[last], threshold);
    interval.low = free_value_at(space, i, at_lower ? space.lower[i] : low);
    interval.high = free_value_at(space, i, at_upper ? space.upper[i] : high);
    interval.reaches_lower = at_lower || low < space.lower[i] + refined;
    interval.reaches_upper = at_upper || high > space.upper[i] - refined;
    interval.identified = !interval.reaches_lower && !interval.reaches_upper;
  }
  return intervals;
}

void write_profile_file(std::FILE* stream, std::span<const ProfileRow> rows) {
  std::fputs("parameter\tvalue\tobjective", stream);
  for (int column = 1; column <= NFITTED; ++column) {
    std::fprintf(stream, "\t%s", report_key(column).name);
  }
  std::fputc('\n', stream);
  // Every digit that tells a double apart, as in the report and the fitted file, so that a row's
  // point scores its objective again: the objective jumps where the decision table changes, and
  // rounded to nine digits, a fifth of the rows of one cohort's profiles scored more than 0.01
  // away from the objective beside them, some of them infinite.
  for (const ProfileRow& row : rows) {
    std::fprintf(stream, "%s\t%.17g\t%.17g", fitted_key(row.coordinate).name, row.held,
                 reported_value(row.objective));
    for (int column = 1; column <= NFITTED; ++column) {
      std::fprintf(stream, "\t%.17g", row.values[report_key(column).fit_coordinate]);
    }
    std::fputc('\n', stream);
  }
}

}  // namespace settle
