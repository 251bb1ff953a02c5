// SPDX-License-Identifier: MIT
#include "src/base/parallel.h"

#include <numeric>

namespace coffer::detail {

// Works out the inputs of RunInOrder: a thread count of at least 1, and run boundaries in which
// run r covers the items from starts[r] up to, but not including, starts[r + 1].
unsigned TransformThreadCount(int requested) {
  if (requested > 0) return static_cast<unsigned>(requested);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;  // unknown: as if one
}

std::vector<size_t> SplitIntoRuns(const std::vector<int64_t>& sizes, int64_t maxBytes,
                                  size_t maxItems) {
  std::vector<size_t> starts{0};
  // The single entry 0 makes RunInOrder count zero runs.
  if (sizes.empty()) return starts;
  int64_t bytes = 0;
  size_t items = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    bytes += sizes[i] > 0 ? sizes[i] : 0;
    ++items;
    // Sizes 5, 5, 5 with maxBytes 10 give 0, 2, 3. The i + 1 test keeps the final count from being
    // added twice.
    if ((bytes >= maxBytes || items >= maxItems) && i + 1 < sizes.size()) {
      starts.push_back(i + 1);
      bytes = 0;
      items = 0;
    }
  }
  starts.push_back(sizes.size());
  return starts;
}

std::vector<size_t> RunsOfOne(size_t count) {
  std::vector<size_t> runs(count + 1);
  std::iota(runs.begin(), runs.end(), size_t{0});
  return runs;
}

}  // namespace coffer::detail
