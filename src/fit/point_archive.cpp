/*
 * Boils the points a search evaluates down to a bounded set. Each offer goes through the overall
 * best, two lists sorted by value that differ only in separation, and a table of bests by
 * coordinate and cell. Merging replays another archive's kept points through the same offers, so
 * the order of offers can change what is kept. Queries thin the lists again before returning
 * copies.
 */
#include "fit/point_archive.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace settle {

namespace {

double distance_squared(const std::vector<double>& a, const double* b) {
  double sum = 0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return sum;
}

}  // namespace

PointArchive::PointArchive(int dimension, ArchiveCells cells, int distinct_kept)
    : dimension_(dimension), layout_(std::move(cells)), distinct_kept_(distinct_kept) {
  if (layout_.cells > 0) {
    cells_.assign(static_cast<std::size_t>(dimension),
                  std::vector<ArchivedPoint>(static_cast<std::size_t>(layout_.cells)));
  }
}

// With range 0 to 8 and 4 cells, coordinate 3 gives share 0.375, then 1.5, so cell 1. Coordinate 8
// gives 4, which the clamp brings back to cell 3; values outside the range go to the end cells.
int PointArchive::cell_of(int i, double coordinate) const {
  const double low = layout_.lower[static_cast<std::size_t>(i)];
  const double high = layout_.upper[static_cast<std::size_t>(i)];
  const double share = (coordinate - low) / (high - low);
  const int cell = static_cast<int>(std::floor(share * layout_.cells));
  return std::clamp(cell, 0, layout_.cells - 1);
}

void PointArchive::offer(const double* x, double value) {
  // NaN would break the sorted order of the lists, and an empty `x` marks a vacant place, so a
  // point without coordinates could not be told from none.
  if (std::isnan(value) || dimension_ == 0) return;
  // The emptiness test lets a first point of infinite value in, which `<` alone would refuse.
  if (best_.x.empty() || value < best_.value)
    best_ = {std::vector<double>(x, x + dimension_), value};
  keep_apart(distinct_, DISTINCT_SEPARATION, x, value);
  keep_apart(regions_, REGION_SEPARATION, x, value);
  for (int i = 0; i < static_cast<int>(cells_.size()); ++i) {
    if (!std::isfinite(x[i])) continue;
    ArchivedPoint& kept =
        cells_[static_cast<std::size_t>(i)][static_cast<std::size_t>(cell_of(i, x[i]))];
    if (kept.x.empty() || value < kept.value)
      kept = {std::vector<double>(x, x + dimension_), value};
  }
}

// A point near a kept one replaces it when better and is dropped otherwise; a point apart from
// all takes a free place or the worst one's.
void PointArchive::keep_apart(std::vector<ArchivedPoint>& kept, double separation, const double* x,
                              double value) const {
  if (distinct_kept_ <= 0) return;
  // The worst kept value is last, so a full list can refuse without measuring distances.
  if (kept.size() == static_cast<std::size_t>(distinct_kept_) && !(value < kept.back().value)) {
    return;
  }
  const double near = separation * separation;
  auto at = kept.end();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (distance_squared(it->x, x) > near) continue;
    if (!(value < it->value)) return;
    // Only the best near point is replaced. With separation 0.1 and points kept at 0 and 0.15, a
    // better one at 0.08 replaces the first and leaves the second 0.07 away.
    at = it;
    break;
  }
  if (at != kept.end()) {
    kept.erase(at);
  } else if (kept.size() == static_cast<std::size_t>(distinct_kept_)) {
    kept.pop_back();
  }
  // Searched after the removal, which invalidates iterators; an equal value goes behind those
  // already kept.
  auto place = std::upper_bound(kept.begin(), kept.end(), value,
                                [](double v, const ArchivedPoint& p) { return v < p.value; });
  kept.insert(place, {std::vector<double>(x, x + dimension_), value});
}

// Both archives need the same dimension, since an offer reads this archive's number of
// coordinates. A point held in several places is offered repeatedly, and the strict comparisons
// drop the repeats.
void PointArchive::merge(const PointArchive& other) {
  if (other.empty()) return;
  offer(other.best_.x.data(), other.best_.value);
  for (const ArchivedPoint& point : other.distinct_) offer(point.x.data(), point.value);
  for (const ArchivedPoint& point : other.regions_) offer(point.x.data(), point.value);
  for (const std::vector<ArchivedPoint>& cells : other.cells_) {
    for (const ArchivedPoint& point : cells) {
      if (!point.x.empty()) offer(point.x.data(), point.value);
    }
  }
}

namespace {

// Up to `cap` of `kept` (best first), each more than `separation` from every better one chosen,
// whose value is at most `level`.
std::vector<ArchivedPoint> chosen_apart(const std::vector<ArchivedPoint>& kept, double separation,
                                        int cap, double level) {
  std::vector<ArchivedPoint> chosen;
  const double near = separation * separation;
  for (const ArchivedPoint& point : kept) {
    // Values only rise from here, so the first above the level ends the scan.
    if (static_cast<int>(chosen.size()) >= cap || !(point.value <= level)) break;
    bool apart = true;
    for (const ArchivedPoint& better : chosen) {
      // Needed because replacement in `keep_apart` can leave close neighbours in the list.
      if (distance_squared(better.x, point.x.data()) <= near) apart = false;
    }
    if (apart) chosen.push_back(point);
  }
  return chosen;
}

}  // namespace

std::vector<ArchivedPoint> PointArchive::distinct(int cap, double level) const {
  return chosen_apart(distinct_, DISTINCT_SEPARATION, cap, level);
}

std::vector<ArchivedPoint> PointArchive::regions(int cap, double level) const {
  return chosen_apart(regions_, REGION_SEPARATION, cap, level);
}

// Vacant cells are skipped, so a position in the result is not a cell number.
std::vector<ArchivedPoint> PointArchive::cell_bests(int i) const {
  std::vector<ArchivedPoint> bests;
  if (cells_.empty()) return bests;
  for (const ArchivedPoint& point : cells_[static_cast<std::size_t>(i)]) {
    if (!point.x.empty()) bests.push_back(point);
  }
  return bests;
}

}  // namespace settle
