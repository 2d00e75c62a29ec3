// How far the program icon is shrunk to fit a square of a given size.
#pragma once

#include <optional>

namespace mirelo {

// The whole-number factor by which a `width` x `height` picture is
// subsampled so that its larger side fits `max_size` pixels: the ceiling of
// larger side / `max_size`, at least 1. Nothing when the picture fits as it
// is, and when no factor can be worked out (`max_size` 0): the picture is
// then used unchanged.
std::optional<int> icon_shrink_factor(int width, int height, int max_size);

}  // namespace mirelo
