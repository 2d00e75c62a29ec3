/*
 * Turns byte counts into whole percents for an update run and limits them for display; the run's
 * values may pass 100, and only shown_percent brings them into 0..100.
 */
#include "update/progress_percent.h"

#include <cmath>
#include <limits>

namespace mirelo {

long long piece_percent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  // A negative done is not checked and gives a negative percent; trunc drops the fraction towards
  // zero, so -2.5 becomes -2.
  const double percent = std::trunc(static_cast<double>(done) / static_cast<double>(total) * 100.0);
  // Beyond what a long long holds only with absurd counts; keep it defined.
  constexpr double kLimit = 9.0e18;
  if (percent >= kLimit) return std::numeric_limits<long long>::max();
  if (percent <= -kLimit) return std::numeric_limits<long long>::min();
  return static_cast<long long>(percent);
}

long long file_done_percent(std::int64_t done, std::int64_t total) {
  return total > 0 ? piece_percent(done, total) : 100;
}

std::optional<int> shown_percent(double percent) {
  if (!std::isfinite(percent)) return std::nullopt;
  if (percent <= 0) return 0;
  if (percent >= 100) return 100;
  return static_cast<int>(std::trunc(percent));
}

}  // namespace mirelo
