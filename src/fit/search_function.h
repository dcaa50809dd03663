#pragma once

#include <functional>
#include <memory>

namespace settle {

/// The function that the searches and the profiles minimise, over the free coordinates of a
/// search space. An instance may keep records that each evaluation overwrites, so each thread
/// evaluates through an instance of its own.
class SearchFunction {
 public:
  virtual ~SearchFunction() = default;
  /// The value at x[0..dimension-1]; it need not be finite.
  virtual double value(const double* x) = 0;
};

/// Makes an instance for one thread; it may throw std::bad_alloc.
using SearchFunctionMaker = std::function<std::unique_ptr<SearchFunction>()>;

}  // namespace settle
