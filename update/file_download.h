// Fetching one address into one file, through the file's temporary file
// (see TempFile).
//
// Nothing on disk changes when the connection or the status fails: the
// destination's folder (with every missing parent) and its temporary file
// are made only once the final status is known to be good. A failure while
// the body arrives leaves the temporary file with the bytes written so far;
// the destination is replaced only by the final rename.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "update/http_client.h"

namespace mirelo {

// Streams the body of `url` into `dest`, one piece at a time (at most one
// piece held in memory). `after_piece` runs with the length of each piece
// once it is written, before the next one is read.
void download_streamed(HttpClient& client, const std::string& url, const std::string& dest,
                       const std::function<void(std::size_t length)>& after_piece);

// The most a whole-body download takes: far above any group picture (a
// placeholder image of a few hundred KiB at most), and small enough that a
// host sending a huge or highly compressed body cannot make the program
// hold much more than this in memory.
inline constexpr std::size_t kMostWholeBody = std::size_t{16} << 20;

// Receives the whole body of `url` first, then writes it to `dest`. A body
// of more than kMostWholeBody bytes fails the transfer (HttpError) and
// leaves `dest` as it was.
void download_whole(HttpClient& client, const std::string& url, const std::string& dest);

}  // namespace mirelo
