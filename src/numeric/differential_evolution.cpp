#include "numeric/differential_evolution.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>

namespace settle {

namespace {

constexpr double FIRST_STEP_FACTOR = 0.5;
constexpr double FIRST_CROSSOVER = 0.9;
constexpr double REDRAW_CHANCE = 0.1;
constexpr double LEAST_STEP_FACTOR = 0.1;
constexpr double FOCUS_HALF_WIDTH = 0.1;  // of the bounds' width, around the best point
constexpr double BEST_SHARE = 0.2;        // of the population, that a move heads towards

// The random choices, from the 64-bit Mersenne Twister, whose sequence the standard fixes; the
// deviates are made here, since the library's distributions may differ between libraries.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : engine_(seed) {}
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  std::size_t below(std::size_t n) {
    return std::min(static_cast<std::size_t>(uniform() * static_cast<double>(n)), n - 1);
  }

 private:
  std::mt19937_64 engine_;
};

struct Member {
  std::vector<double> x;
  double value = 0;
  double step = FIRST_STEP_FACTOR;
  double crossover = FIRST_CROSSOVER;
};

class Evolution {
 public:
  Evolution(int dimension, const double* lower, const double* upper, const BoxFunction& f,
            const EvolutionSettings& settings, const std::function<bool()>& stop_asked)
      : n_(static_cast<std::size_t>(dimension)),
        lower_(lower),
        upper_(upper),
        f_(f),
        settings_(settings),
        stop_asked_(stop_asked),
        draws_(settings.seed) {
    const int asked =
        settings.population > 0 ? settings.population : EVOLUTION_POINTS_PER_COORDINATE * dimension;
    size_ = static_cast<std::size_t>(std::max(asked, EVOLUTION_LEAST_POPULATION));
  }

  EvolutionResult run(const std::vector<double>& start) {
    std::vector<double> from = start;
    for (std::size_t k = 0; k < n_; ++k) from[k] = std::clamp(from[k], lower_[k], upper_[k]);
    const int first_budget = settings_.max_evaluations / 2;
    std::vector<double> low(lower_, lower_ + n_);
    std::vector<double> high(upper_, upper_ + n_);
    if (populate(from, low, high) && evolve_until(first_budget)) {
      std::vector<double> best = result_.x;
      for (std::size_t k = 0; k < n_; ++k) {
        const double half = FOCUS_HALF_WIDTH * (upper_[k] - lower_[k]);
        low[k] = std::max(lower_[k], best[k] - half);
        high[k] = std::min(upper_[k], best[k] + half);
      }
      if (populate(best, low, high)) evolve_until(settings_.max_evaluations);
    }
    return result_;
  }

 private:
  // False once the budget is spent or a stop is asked.
  bool evaluate(Member& member) {
    member.value = f_(member.x.data());
    ++result_.evaluations;
    if (result_.x.empty() || member.value < result_.value) {
      result_.x = member.x;
      result_.value = member.value;
    }
    if (stop_asked_()) {
      result_.stop = EvolutionStop::ASKED;
      return false;
    }
    if (result_.evaluations >= settings_.max_evaluations) {
      result_.stop = EvolutionStop::BUDGET;
      return false;
    }
    return true;
  }

  // `first` and random points of the box from low to high.
  bool populate(const std::vector<double>& first, const std::vector<double>& low,
                const std::vector<double>& high) {
    members_.assign(size_, Member{});
    for (std::size_t m = 0; m < size_; ++m) {
      Member& member = members_[m];
      member.x = first;
      if (m > 0) {
        for (std::size_t k = 0; k < n_; ++k) {
          member.x[k] = low[k] + draws_.uniform() * (high[k] - low[k]);
        }
      }
      if (!evaluate(member)) return false;
    }
    return true;
  }

  // A point drawn from the best BEST_SHARE of the population (by value, the earlier of equals
  // first): moving towards the single best point gathers the population in the valley of the
  // start, or of the first good point, before the others are known.
  std::size_t one_of_the_best() {
    order_.resize(size_);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    const std::size_t top =
        std::max<std::size_t>(1, static_cast<std::size_t>(BEST_SHARE * static_cast<double>(size_)));
    const auto better = [this](std::size_t a, std::size_t b) {
      return members_[a].value < members_[b].value ||
             (members_[a].value == members_[b].value && a < b);
    };
    std::partial_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(top),
                      order_.end(), better);
    return order_[draws_.below(top)];
  }

  bool spread_below_tolerance() const {
    if (!(settings_.tolerance > 0)) return false;
    double lowest = members_[0].value;
    double highest = lowest;
    for (const Member& member : members_) {
      lowest = std::min(lowest, member.value);
      highest = std::max(highest, member.value);
    }
    return highest - lowest < settings_.tolerance;
  }

  // A point of the box on the segment from `from` to the bound it stepped over, halfway.
  double inside(double value, double from, std::size_t k) const {
    if (value < lower_[k]) return lower_[k] + 0.5 * (from - lower_[k]);
    if (value > upper_[k]) return upper_[k] - 0.5 * (upper_[k] - from);
    return value;
  }

  // Generations until `budget` evaluations have been spent; false once nothing more may run.
  bool evolve_until(int budget) {
    while (result_.evaluations < budget) {
      if (spread_below_tolerance()) {
        result_.stop = EvolutionStop::TOLERANCE;
        return true;
      }
      for (std::size_t m = 0; m < size_ && result_.evaluations < budget; ++m) {
        if (!try_move(m)) return false;
      }
    }
    return true;
  }

  bool try_move(std::size_t m) {
    Member& member = members_[m];
    const std::vector<double>& leader = members_[one_of_the_best()].x;
    Member trial;
    trial.step = draws_.uniform() < REDRAW_CHANCE
                     ? LEAST_STEP_FACTOR + draws_.uniform() * (1 - LEAST_STEP_FACTOR)
                     : member.step;
    trial.crossover = draws_.uniform() < REDRAW_CHANCE ? draws_.uniform() : member.crossover;
    std::size_t a = m;
    while (a == m) a = draws_.below(size_);
    std::size_t b = m;
    while (b == m || b == a) b = draws_.below(size_);
    const std::size_t always = draws_.below(n_);  // one coordinate moves at least
    trial.x = member.x;
    for (std::size_t k = 0; k < n_; ++k) {
      if (k != always && !(draws_.uniform() < trial.crossover)) continue;
      const double moved = member.x[k] + trial.step * (leader[k] - member.x[k]) +
                           trial.step * (members_[a].x[k] - members_[b].x[k]);
      trial.x[k] = inside(moved, member.x[k], k);
    }
    const bool more = evaluate(trial);
    if (trial.value <= member.value) member = std::move(trial);
    return more;
  }

  std::size_t n_;
  const double* lower_;
  const double* upper_;
  const BoxFunction& f_;
  const EvolutionSettings& settings_;
  const std::function<bool()>& stop_asked_;
  Draws draws_;
  std::size_t size_ = 0;
  std::vector<Member> members_;
  std::vector<std::size_t> order_;
  EvolutionResult result_;
};

}  // namespace

EvolutionResult evolve(int dimension, const double* lower, const double* upper,
                       const std::vector<double>& start, const BoxFunction& f,
                       const EvolutionSettings& settings, const std::function<bool()>& stop_asked) {
  if (dimension <= 0) {
    EvolutionResult result;
    result.x = start;
    result.value = f(start.data());
    result.evaluations = 1;
    return result;
  }
  Evolution evolution(dimension, lower, upper, f, settings, stop_asked);
  return evolution.run(start);
}

}  // namespace settle
