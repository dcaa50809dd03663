#include "fit/profile.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

#include "fit/fit_space.h"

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

// What the points of one task share: the function of its thread, the archive of the task, the
// stop flag and, on the starting thread, the host's poll.
struct PointContext {
  SearchFunction& function;
  PointArchive& archive;
  StopFlag& stop;
  Cancellation* poll;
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
    context.archive.offer(x.data(), value);
    return value;
  };
  problem.stop = &context.stop;
  problem.poll = context.poll;
  double value = 0;
  if (problem.dimension > 0) {
    SearchOutcome best = run_search(problem, settings.phases, start, seed, nullptr);
    for (const std::vector<double>& other : others) {
      std::vector<double> from;
      for (int k = 0; k < space.count; ++k) {
        if (k != i) from.push_back(other[static_cast<std::size_t>(k)]);
      }
      SearchOutcome outcome =
          run_search(problem, std::span(&settings.from_others, 1), from, seed, nullptr);
      if (outcome.value < best.value) best = outcome;
    }
    expand(best.x.data());
    value = best.value;
  } else {
    value = context.function.value(x.data());
    context.archive.offer(x.data(), value);
  }
  ModelParameters parameters = space.base;
  set_search_point(space, x.data(), parameters);
  ProfileRow row = unheld_row(parameters, value);
  row.coordinate = space.coordinate[i];
  row.held = fitted_value_at(fitted_key(row.coordinate), held);
  return row;
}

// Seeds of the points of one chain: each point its own, so that its answer does not depend on
// the thread it ran on.
unsigned long point_seed(const ProfileSettings& settings, int chain, int point) {
  return settings.seed + 7919UL * static_cast<unsigned long>(chain + 1) +
         104729UL * static_cast<unsigned long>(point);
}

// One chain: free parameter i from the answer outwards over the grid, up or down, each point
// from where the one before ended. Where the profile first rises above the answer's value
// plus the threshold, the crossing is bisected between the last point within and the first
// beyond, so that an interval end is found to a small share of the grid's spacing.
std::vector<ProfileRow> walk_chain(const SearchSpace& space, const std::vector<double>& x,
                                   double best, int chain, const ProfileSettings& settings,
                                   std::span<const std::vector<double>> others,
                                   PointContext& context) {
  const int i = chain / 2;
  const bool upwards = chain % 2 == 0;
  const int points = settings.points;
  const double threshold = best + PROFILE_THRESHOLD;
  // the good points elsewhere, with this parameter free to be held at another value
  std::vector<std::vector<double>> from(others.begin(), others.end());
  std::vector<ProfileRow> rows;
  std::vector<double> at = x;
  std::vector<double> inside = x;  // the last point within the threshold, the answer at first
  bool crossed = false;
  int made = 0;
  // the chain's side of the answer: upwards from the first grid value at or above it
  int first = 0;
  while (first < points && grid_value(space, i, first, points) < x[i]) ++first;
  if (!upwards) --first;
  for (int j = first; j >= 0 && j < points; j += upwards ? 1 : -1) {
    if (context.stop.raised()) break;
    const double held = grid_value(space, i, j, points);
    ProfileRow row = profile_point(space, at, i, held, settings,
                                   point_seed(settings, chain, made++), from, context);
    rows.push_back(row);
    if (row.objective <= threshold) {
      inside = at;
      continue;
    }
    if (crossed) continue;
    crossed = true;
    double low = inside[i];
    double high = held;
    for (int step = 0; step < PROFILE_BISECTIONS; ++step) {
      std::vector<double> start = inside;
      const double middle = (low + high) / 2;
      ProfileRow half = profile_point(space, start, i, middle, settings,
                                      point_seed(settings, chain, made++), from, context);
      rows.push_back(half);
      if (half.objective <= threshold) {
        low = middle;
        inside = start;
      } else {
        high = middle;
      }
    }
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

// Sweeps up and then down a parameter's rows: where a row lies above its neighbour, it is
// searched again locally from the neighbour's point, which a walk from the other side may have
// reached and this one not. A profile is the best that the searches found, so this can only
// lower it.
void smooth_profile(const SearchSpace& space, int i, const ProfileSettings& settings,
                    PointContext& context, std::vector<ProfileRow>& rows) {
  const std::size_t n = rows.size();
  ProfileSettings local = settings;
  local.phases = {settings.from_others};
  int made = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t step = 1; step < n; ++step) {
      if (context.stop.raised()) return;
      const std::size_t from = pass == 0 ? step - 1 : n - step;
      const std::size_t to = pass == 0 ? step : n - step - 1;
      if (!(rows[from].objective < rows[to].objective)) continue;
      std::vector<double> at = coordinates_of(space, rows[from]);
      const double held = fit_coordinate_of(fitted_key(space.coordinate[i]), rows[to].held);
      const unsigned long seed = settings.seed + 15485863UL * static_cast<unsigned long>(i + 1) +
                                 static_cast<unsigned long>(made++);
      ProfileRow again = profile_point(space, at, i, held, local, seed, {}, context);
      if (again.objective < rows[to].objective) {
        again.held = rows[to].held;  // the same grid value, not its round trip
        rows[to] = again;
      }
    }
  }
}

// Tasks that each keep an archive of their own, merged in their order afterwards.
TasksRun run_archived(int count, const ProfileSettings& settings, const SearchFunctionMaker& make,
                      PointArchive& archive, const std::function<void(int, PointContext&)>& body) {
  std::vector<PointArchive> archives(static_cast<std::size_t>(count), archive.emptied());
  StopFlag stop;
  Task task = [&](int index, SearchFunction& function, StopFlag& flag, Cancellation* poll) {
    PointContext context{function, archives[static_cast<std::size_t>(index)], flag, poll};
    body(index, context);
  };
  TasksRun run = run_tasks(count, settings.threads, make, task, settings.cancellation, stop);
  for (const PointArchive& kept : archives) archive.merge(kept);
  return run;
}

}  // namespace

ProfileRun run_profiles(const SearchSpace& space, const std::vector<double>& x, double best,
                        const SearchFunctionMaker& make, const ProfileSettings& settings,
                        PointArchive& archive) {
  ProfileRun result;
  // Each point is also searched from the best distinct points known within the level, with the
  // held value put in, so that a profile can reach a region that its own walk does not.
  std::vector<std::vector<double>> others;
  for (const ArchivedPoint& point :
       archive.distinct(settings.other_starts, best + PROFILE_THRESHOLD)) {
    others.push_back(point.x);
  }
  // Two chains per parameter, walked outwards from the answer: the others then follow a valley
  // as the held value moves along it.
  const int chains = 2 * space.count;
  std::vector<std::vector<ProfileRow>> walked(static_cast<std::size_t>(chains));
  TasksRun run = run_archived(chains, settings, make, archive, [&](int chain, PointContext& c) {
    walked[static_cast<std::size_t>(chain)] =
        walk_chain(space, x, best, chain, settings, others, c);
  });
  result.threads = run.threads;
  result.end = run.end;
  if (run.end != TasksEnd::DONE) return result;
  // Each parameter's rows by value, then smoothed, the parameters on the threads again.
  std::vector<std::vector<ProfileRow>> profiles(static_cast<std::size_t>(space.count));
  for (int i = 0; i < space.count; ++i) {
    std::vector<ProfileRow>& rows = profiles[static_cast<std::size_t>(i)];
    for (int side = 0; side < 2; ++side) {
      const std::vector<ProfileRow>& chain = walked[static_cast<std::size_t>(2 * i + side)];
      rows.insert(rows.end(), chain.begin(), chain.end());
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ProfileRow& a, const ProfileRow& b) { return a.held < b.held; });
  }
  run = run_archived(space.count, settings, make, archive, [&](int i, PointContext& c) {
    smooth_profile(space, i, settings, c, profiles[static_cast<std::size_t>(i)]);
  });
  result.end = run.end;
  for (const std::vector<ProfileRow>& profile : profiles) {
    result.rows.insert(result.rows.end(), profile.begin(), profile.end());
  }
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
    // a point within at a bound, from the grid or found elsewhere, takes the set to it; nearer
    // than the profile tells values apart is at it
    const double spacing = (space.upper[i] - space.lower[i]) / (grid_points - 1);
    const double near = 0.5 * std::ldexp(spacing, -PROFILE_BISECTIONS);
    const bool at_lower = points[first].coordinate < space.lower[i] + near;
    const bool at_upper = points[last].coordinate > space.upper[i] - near;
    const double low =
        first == 0 ? points[0].coordinate : crossing(points[first - 1], points[first], threshold);
    const double high = last == points.size() - 1
                            ? points[last].coordinate
                            : crossing(points[last + 1], points[last], threshold);
    interval.low = fitted_value_at(key, at_lower ? space.lower[i] : low);
    interval.high = fitted_value_at(key, at_upper ? space.upper[i] : high);
    interval.identified = !at_lower && !at_upper;
  }
  return intervals;
}

void write_profile_file(std::FILE* stream, std::span<const ProfileRow> rows) {
  std::fputs("parameter\tvalue\tobjective", stream);
  for (int column = 1; column <= NFITTED; ++column) {
    std::fprintf(stream, "\t%s", report_key(column).name);
  }
  std::fputc('\n', stream);
  for (const ProfileRow& row : rows) {
    std::fprintf(stream, "%s\t%.9g\t%.9g", fitted_key(row.coordinate).name, row.held,
                 row.objective);
    for (int column = 1; column <= NFITTED; ++column) {
      std::fprintf(stream, "\t%.9g", row.values[report_key(column).fit_coordinate]);
    }
    std::fputc('\n', stream);
  }
}

}  // namespace settle
