// Undoing the content codings of a response body as its bytes arrive.
//
// A ContentDecoding is made from the response's Content-Encoding value
// (several header lines joined with commas) and a sink. It takes the body's
// bytes as received, in pieces of any size, and hands the decoded bytes to
// the sink, in pieces of at most kDecodedBufferSize bytes, as soon as they
// are decoded. finish() at the end of the body says whether every
// compressed stream reached its end.
//
// Codings, undone last listed first, at most kMaxContentCodings of them:
// - gzip and x-gzip: one gzip stream (a zlib stream is taken as well);
// - deflate: a zlib stream, or a raw deflate stream (some servers send
//   one), which may be followed by up to four bytes (some append a
//   checksum of their own). A body that does not begin with a zlib header
//   is raw deflate; one that does is read as raw deflate again from its
//   start when the zlib reading fails before it has decoded a byte, within
//   the body's first 64 KiB;
// - zstd: any number of frames in a row, each with a window of at most
//   8 MiB (2^kMostZstdWindowLog bytes), the most HTTP's zstd coding
//   allows; a frame that asks for more fails before its window is made;
// - identity, and "none", which some servers send for it: the bytes as
//   they are.
// Other bytes after a gzip or zlib stream's end are an error. A coding not
// named above fails when the first byte of the body arrives. No compressed
// stream is empty: a body of no bytes is complete only where the response
// declares it empty (see finish).
//
// Memory, whatever the body: a gzip or deflate coding holds zlib's state
// with its 32 KiB window, one output buffer and, for deflate read as zlib
// until it decodes a byte, up to 64 KiB of the body: under 200 KiB. A zstd
// coding holds the library's context with a window of at most 8 MiB, its
// input and output buffers, and one output buffer of ours: about 8.5 MiB,
// under 9 MiB.
//
// Every fault throws ContentDecodingError, whose text names it without the
// address (the HTTP client adds that). An exception thrown by the sink
// passes through unchanged; the decoding is of no further use then.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

class ContentDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The size of the decoder's output buffers.
inline constexpr std::size_t kDecodedBufferSize = 64 * 1024;
// Responses that list more codings than this are refused.
inline constexpr std::size_t kMaxContentCodings = 5;
// zstd frames may ask for a window of at most 2^this bytes (8 MiB).
inline constexpr int kMostZstdWindowLog = 23;

class ContentDecoding {
 public:
  using Sink = std::function<void(std::string_view decoded)>;

  // `content_encoding`: the header's value, for example "gzip" or
  // "zstd, gzip" (gzip undone first). Throws ContentDecodingError when it
  // lists more than kMaxContentCodings codings.
  ContentDecoding(std::string_view content_encoding, Sink sink);
  ~ContentDecoding();
  ContentDecoding(const ContentDecoding&) = delete;
  ContentDecoding& operator=(const ContentDecoding&) = delete;

  // Whether the body passes unchanged (no coding, or identity alone).
  bool passes_through() const { return stages_.empty(); }

  // Decodes the next received bytes.
  void take(std::string_view received);

  // At the end of the body: throws ContentDecodingError when a compressed
  // stream has not reached its end, for example "the gzip body ends before
  // its compressed stream does". A body of no bytes passes only where
  // `declared_empty`: the response said it has none (Content-Length: 0, a
  // 204 or 304 status, an answer to HEAD); else it fails the same way.
  void finish(bool declared_empty);

  // The decoder of one coding; defined in content_decoding.cpp.
  class Stage;

 private:
  Sink sink_;
  bool received_any_ = false;
  // The outermost coding (the last listed) first.
  std::vector<std::unique_ptr<Stage>> stages_;
};

}  // namespace mirelo
