#pragma once

#include <cmath>
#include <vector>

namespace settle {

/// An evaluated point of a search space: its free coordinates and its value.
struct ArchivedPoint {
  std::vector<double> x;
  double value = 0;
};

/// How an archive files points by cell: each free coordinate's range cut into `cells` equal
/// cells (none when 0), so that the best point whose coordinate lies in each cell is kept.
struct ArchiveCells {
  std::vector<double> lower;
  std::vector<double> upper;
  int cells = 0;
};

/// Points within this distance of each other (Euclidean, on the fit scale) count as one.
constexpr double DISTINCT_SEPARATION = 0.1;
/// Points within this distance of each other lie in one region: a narrow valley holds many
/// distinct points, and the best of another valley would not be among the distinct ones kept.
constexpr double REGION_SEPARATION = 1.0;

/// Keeps what a search needs of every point it evaluated: the best, the best points that lie
/// apart from each other (distinct ones, and the best of each region), and the best of each cell.
/// Offers in the same order give the same archive, so that archives kept by independent tasks and
/// merged in the tasks' order give the same answer on any number of threads.
class PointArchive {
 public:
  PointArchive() = default;
  PointArchive(int dimension, ArchiveCells cells, int distinct_kept = 64);

  /// Files the point; a value that is not a number is never kept.
  void offer(const double* x, double value);
  /// Offers every point that `other` kept, in its order.
  void merge(const PointArchive& other);

  bool empty() const { return best_.x.empty(); }
  /// The lowest point offered; of equal values, the first. With nothing kept (every value offered
  /// was not a number, or there are no free coordinates), no point and an infinite value, which
  /// passes for no gain.
  const ArchivedPoint& best() const { return best_; }
  /// Up to `cap` kept points, best first, each more than DISTINCT_SEPARATION from every better
  /// one, whose value is at most `level`.
  std::vector<ArchivedPoint> distinct(int cap, double level) const;
  /// The same with REGION_SEPARATION: the best point of each of the best regions.
  std::vector<ArchivedPoint> regions(int cap, double level) const;
  /// The best point of each cell of free coordinate i that holds one, by cell.
  std::vector<ArchivedPoint> cell_bests(int i) const;
  int dimension() const { return dimension_; }
  /// An archive of the same layout with nothing in it.
  PointArchive emptied() const { return PointArchive(dimension_, layout_, distinct_kept_); }

 private:
  int cell_of(int i, double coordinate) const;
  void keep_apart(std::vector<ArchivedPoint>& kept, double separation, const double* x,
                  double value) const;

  int dimension_ = 0;
  ArchiveCells layout_;
  int distinct_kept_ = 0;
  ArchivedPoint best_{{}, HUGE_VAL};
  std::vector<ArchivedPoint> distinct_;            // best first
  std::vector<ArchivedPoint> regions_;             // best first
  std::vector<std::vector<ArchivedPoint>> cells_;  // by coordinate, then cell (empty x: none)
};

}  // namespace settle
