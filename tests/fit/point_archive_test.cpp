/*
 * Tests an archive of scored points against a plain list of the same points. The first test offers
 * random points to both, works out from the list the best point and the best in each cell along a
 * coordinate, and compares. It then checks that the spread-out selections start at the best point,
 * rise in value up to the limit and keep their distance. The second test merges three archives in
 * one order, twice, and expects equal results.
 */
#include "fit/point_archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace settle {
namespace {

// The archive against a brute-force reading of every point offered, over many random clouds:
// the best, each cell's best, and distinct points that are each the best within their
// neighbourhood of the ones kept.
TEST(PointArchive, KeepsWhatABruteForceReadingOfEveryPointFinds) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 200; ++trial) {
    // The periods 4 and 7 share no factor, so the first 28 trials meet each pairing of dimension
    // and cell count once.
    const int d = 1 + trial % 4;
    const int cells = 1 + trial % 7;
    ArchiveCells layout{std::vector<double>(d, -1.0), std::vector<double>(d, 2.0), cells};
    PointArchive archive(d, layout, 8);
    std::vector<ArchivedPoint> all;
    for (int n = 0; n < 300; ++n) {
      ArchivedPoint p;
      for (int k = 0; k < d; ++k) p.x.push_back(-1 + 3 * unit(random));
      p.value = std::floor(unit(random) * 50);  // ties happen
      // The first point of a trial, n = 0, is one of these, so an archive that took its first
      // offer unread would fail here.
      if (n % 37 == 0) p.value = NAN;           // never kept
      archive.offer(p.x.data(), p.value);
      all.push_back(p);
    }
    const ArchivedPoint* best = nullptr;
    for (const ArchivedPoint& p : all) {
      if (!std::isnan(p.value) && (best == nullptr || p.value < best->value)) best = &p;
    }
    ASSERT_EQ(archive.best().x, best->x) << trial;  // the first of equal values
    for (int i = 0; i < d; ++i) {
      std::vector<const ArchivedPoint*> want(static_cast<std::size_t>(cells), nullptr);
      for (const ArchivedPoint& p : all) {
        if (std::isnan(p.value)) continue;
        // The range -1 to 2 is 3 wide: with 4 cells, 0.5 gives 1.5 / 3 * 4 = 2, the third cell.
        // The cap keeps a coordinate at the upper side in the last cell.
        const int c = std::min(cells - 1, static_cast<int>(std::floor((p.x[i] + 1) / 3 * cells)));
        auto& kept = want[static_cast<std::size_t>(c)];
        if (kept == nullptr || p.value < kept->value) kept = &p;
      }
      std::vector<ArchivedPoint> got = archive.cell_bests(i);
      std::size_t g = 0;
      for (const ArchivedPoint* w : want) {
        // A cell without points has no entry in the archive's answer, so g moves on for filled
        // cells only.
        if (w == nullptr) continue;
        ASSERT_LT(g, got.size());
        EXPECT_EQ(got[g].x, w->x) << trial << " " << i;
        EXPECT_EQ(got[g++].value, w->value);
      }
      EXPECT_EQ(g, got.size());
    }
    const std::pair<std::vector<ArchivedPoint>, double> spreads[] = {
        {archive.distinct(4, 40), DISTINCT_SEPARATION},
        {archive.regions(4, 40), REGION_SEPARATION}};
    for (const auto& [distinct, separation] : spreads) {
      ASSERT_FALSE(distinct.empty());
      EXPECT_EQ(distinct[0].x, best->x);
      for (std::size_t a = 0; a < distinct.size(); ++a) {
        EXPECT_LE(distinct[a].value, 40);
        if (a > 0) {
          EXPECT_LE(distinct[a - 1].value, distinct[a].value);
        }
        // Comparing with the earlier points covers each pair once, by straight-line distance over
        // the d coordinates.
        for (std::size_t b = 0; b < a; ++b) {
          double far = 0;
          for (int k = 0; k < d; ++k) far += std::pow(distinct[a].x[k] - distinct[b].x[k], 2);
          EXPECT_GT(std::sqrt(far), separation) << trial;
        }
      }
    }
  }
}

TEST(PointArchive, MergingInTheSameOrderGivesTheSameArchive) {
  ArchiveCells layout{{0, 0}, {1, 1}, 4};
  PointArchive parts[3] = {PointArchive(2, layout), PointArchive(2, layout),
                           PointArchive(2, layout)};
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0, 1);
  for (PointArchive& part : parts) {
    for (int n = 0; n < 100; ++n) {
      // One generator runs on through the three parts, so they hold different points.
      double x[2] = {unit(random), unit(random)};
      part.offer(x, unit(random));
    }
  }
  PointArchive once(2, layout);
  PointArchive again(2, layout);
  for (PointArchive* merged : {&once, &again}) {
    for (const PointArchive& part : parts) merged->merge(part);
  }
  EXPECT_EQ(once.best().x, again.best().x);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(once.cell_bests(i).size(), again.cell_bests(i).size());
    for (std::size_t c = 0; c < once.cell_bests(i).size(); ++c) {
      EXPECT_EQ(once.cell_bests(i)[c].x, again.cell_bests(i)[c].x);
    }
  }
  // and the merged best is the best of the parts
  double best = HUGE_VAL;
  for (const PointArchive& part : parts) best = std::min(best, part.best().value);
  EXPECT_EQ(once.best().value, best);
}

}  // namespace
}  // namespace settle
