#include "settle/settle_bounds.h"

#include <algorithm>

namespace {

// Handles a split holds besides the waiting and the kept output bags: the
// bag in hand, the unpacked file of a packed bag, the output bag being
// written, and a directory or a watch.
constexpr long kSplitHandles = 4;
// Handles taken to be in use when the system does not tell.
constexpr long kUsualInUse = 29;

}  // namespace

SettleBounds BoundsForHandles(long handles, long in_use) {
  SettleBounds bounds;
  if (handles < 0) return bounds;
  const long spare = handles - (in_use < 0 ? kUsualInUse : in_use) - kSplitHandles;
  // A bag that waits alone is settled as soon as it waits: it takes no
  // handle from the output bags of the next split.
  bounds.most_bags = static_cast<int>(std::clamp(spare / 4, 1L, long{bounds.most_bags}));
  bounds.most_output_bags =
      static_cast<int>(std::clamp(spare / 2, 1L, long{bounds.most_output_bags}));
  return bounds;
}
