#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "base/parameter_keys.h"
#include "base/parameters.h"
#include "fit/observations.h"
#include "fit/optimizer.h"
#include "fit/point_archive.h"
#include "fit/search_function.h"
#include "fit/search_space.h"
#include "fit/task_pool.h"

namespace settle {

/// Half the 0.95 quantile of the chi-square distribution with one degree of freedom.
constexpr double PROFILE_THRESHOLD = 1.92;

/// Where neighbouring grid points of a profile lie on both sides of the threshold, the cell
/// between them is cut into this many, each new point searched on its own.
constexpr int PROFILE_REFINEMENT = 8;

/// Grid points of a profile walked one after another, each from the one before; longer walks are
/// cut into runs of this many, which the threads share.
constexpr int PROFILE_SEGMENT_POINTS = 4;

/// The distinct valleys of a profile that each of its points is searched from again.
constexpr int PROFILE_VALLEYS = 8;

/// One point of a profile: a free parameter held at a grid value, the others searched again.
struct ProfileRow {
  int coordinate = 0;  // fit coordinate of the held parameter
  double held = 0;     // its value, in its own units
  double objective = 0;
  std::array<double, NFITTED + 1> values{};  // every fitted value there, by fit coordinate
};

/// A row that holds no parameter: the point's objective and its fitted values.
ProfileRow unheld_row(const ModelParameters& parameters, double objective);

/// How the profile points are searched and spread over threads.
struct ProfileSettings {
  std::vector<SearchPhase> phases;
  int points = 0;   // grid points across each parameter's bounds, both bounds included
  int threads = 1;  // each with its own function
  unsigned long seed = 0;
  int other_starts = 16;    // distinct archived points within the level searched from
  SearchPhase from_others;  // the local search from each of them
  // Rows that lie near the level, where they decide an interval's end, are searched again by
  // this many independent starts of the thorough phases each (0: none), then by `thorough_batch`
  // more at a time while fewer than two of a row's starts agree within `thorough_agreement`, up
  // to `thorough_max_starts` in all.
  int thorough_starts = 0;
  int thorough_batch = 0;
  int thorough_max_starts = 0;
  double thorough_agreement = 0;
  std::vector<SearchPhase> thorough;
  Cancellation* cancellation = nullptr;
};

/// The rows searched by the thorough starts: those from PROFILE_THOROUGH_BELOW under the level
/// (the lowest objective plus 1.92) to PROFILE_THOROUGH_ABOVE over it, and the rows at the
/// bounds from PROFILE_THOROUGH_BELOW under the level up.
constexpr double PROFILE_THOROUGH_BELOW = 1.0;
constexpr double PROFILE_THOROUGH_ABOVE = 2 * PROFILE_THRESHOLD;

/// The rows of the profiles, and what running them took.
struct ProfileRun {
  std::vector<ProfileRow> rows;
  TasksEnd end = TasksEnd::DONE;
  int threads = 0;         // the threads that ran
  double cpu_seconds = 0;  // their processor time while they ran tasks
};

/// The profiles of every free parameter of the space, from the answer at x (fit coordinates of
/// the free parameters) whose objective is `best`: the grid, walked outwards from the answer in
/// runs of PROFILE_SEGMENT_POINTS; PROFILE_REFINEMENT - 1 more points wherever neighbouring
/// grid points lie on both sides of best + 1.92, and a midpoint where the profile jumps by more
/// than 1.92 near it. Each point is searched from its neighbour's point (the first of a run from
/// the answer, or from the best archived point nearest to it), by the global phase of the settings,
/// and from the archive's best distinct points within the level (with the held value put in). Every
/// evaluation is offered to `archive`. Rows come by free parameter, then by value; the same
/// settings give the same rows and archive on any number of threads.
ProfileRun run_profiles(const SearchSpace& space, const std::vector<double>& x, double best,
                        const SearchFunctionMaker& make, const ProfileSettings& settings,
                        PointArchive& archive);

/// Searches each row again with its parameter held at its value: locally (the settings' first
/// phase) from the row's own point, and briefly (from_others) from each of the archive's
/// PROFILE_POLISH_STARTS best distinct points within 1.92 of its best, with the held value put
/// in; keeps the best. So a row found before a better answer learns of it, and a point found by
/// another search becomes a point of its parameter's profile. Every evaluation is offered to
/// `archive`.
ProfileRun polish_rows(const SearchSpace& space, std::vector<ProfileRow> rows,
                       const SearchFunctionMaker& make, const ProfileSettings& settings,
                       PointArchive& archive);

/// The archive's best distinct points that every row is polished from.
constexpr int PROFILE_POLISH_STARTS = 4;

/// The ends of the set where a parameter's profile lies within 1.92 of the lowest objective
/// found, in the parameter's own units, and whether the set stays clear of both bounds.
struct ProfileInterval {
  double low = 0;
  double high = 0;
  bool identified = false;  // clear of both bounds
  // An end that cannot be told from its bound; identified when neither is.
  bool reaches_lower = false;
  bool reaches_upper = false;
  bool known = false;  // false for a parameter that has no profile
};

/// Where the profile crosses the threshold between a grid point outside the set and one inside
/// it, the end is interpolated linearly in the fit coordinate; where the set reaches the grid's
/// end, the end is the bound. The answer itself (x, best) counts as a point of every profile, and
/// so does every point of the other profiles and of `known` (points found before, such as earlier
/// answers) whose objective lies within the threshold: the profile at its value cannot lie above
/// it. A point within half the profile's resolution of a bound (the spacing of a grid of
/// `grid_points` cut into PROFILE_REFINEMENT) stands for the bound, and a set whose end lies
/// within one resolution of a bound reaches it, and is not identified.
std::array<ProfileInterval, NFITTED + 1> profile_intervals(std::span<const ProfileRow> rows,
                                                           std::span<const ProfileRow> known,
                                                           const SearchSpace& space,
                                                           const std::vector<double>& x,
                                                           double best, int grid_points);

/// Writes the header and one line per row: parameter, value, objective, the ten fitted values,
/// each with the 17 significant digits that read back as the same double.
void write_profile_file(std::FILE* stream, std::span<const ProfileRow> rows);

}  // namespace settle
