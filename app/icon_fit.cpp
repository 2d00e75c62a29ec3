#include "app/icon_fit.h"

#include <algorithm>
#include <cmath>

namespace mirelo {

std::optional<int> icon_shrink_factor(int width, int height, int max_size) {
  const int biggest = std::max(width, height);
  if (biggest <= max_size) return std::nullopt;
  if (max_size == 0) return std::nullopt;
  // Worked out in floating point and cut towards zero, as (biggest +
  // max_size - 1) / max_size; for positive sizes this is the ceiling.
  const double factor = std::trunc((static_cast<double>(biggest) + max_size - 1) / max_size);
  if (!std::isfinite(factor) || factor < 1) return 1;
  return static_cast<int>(factor);
}

}  // namespace mirelo
