// The percent of an update run and the percent the progress window shows.
#pragma once

#include <cstdint>
#include <optional>

namespace mirelo {

// The run's percent after a received piece: `done` divided by `total` in
// double precision, times 100, the fraction dropped (29 of 100 gives 28);
// 0 while `total` is 0. Not limited: more bytes than foreseen go past 100.
long long piece_percent(std::int64_t done, std::int64_t total);

// The run's percent once a file is in place: as piece_percent, but 100
// when `total` is 0.
long long file_done_percent(std::int64_t done, std::int64_t total);

// What the progress window shows for `percent`: its fraction dropped
// towards zero, then limited to 0..100. Nothing for an infinite value or
// one that is not a number.
std::optional<int> shown_percent(double percent);

}  // namespace mirelo
