#include "settle/settle_bounds.h"

namespace {

// Descriptors the program holds besides the room's: the standard streams,
// the terminal, the bag in hand, the output bag being written, the
// directory being flushed.
constexpr long kReserve = 32;
constexpr long kLeastSpare = 8;

}  // namespace

SettleBounds BoundsForHandles(long handles) {
  SettleBounds bounds;
  if (handles < 0) return bounds;
  long spare = handles - kReserve;
  if (spare < kLeastSpare) spare = kLeastSpare;
  if (spare / 4 < bounds.most_bags) bounds.most_bags = static_cast<int>(spare / 4);
  if (spare / 2 < bounds.most_output_bags) bounds.most_output_bags = static_cast<int>(spare / 2);
  return bounds;
}
