// Undoing the content codings of a response body as its bytes arrive.
//
// A ContentDecoding is made from the response's Content-Encoding value
// (several header lines joined with commas) and a sink. It takes the body's
// bytes as received, in pieces of any size, and hands the decoded bytes to
// the sink, in pieces of at most kDecodedBufferSize bytes, as soon as they
// are decoded; it holds no more than one such buffer per coding, whatever
// the size of the body. finish() at the end of the body says whether every
// compressed stream reached its end.
//
// Codings, undone last listed first, at most kMaxContentCodings of them:
// - gzip and x-gzip: one gzip stream (a zlib stream is taken as well);
// - deflate: a zlib stream, or a raw deflate stream where the body does not
//   begin with a zlib header (some servers send one), which may be followed
//   by up to four bytes (some append a checksum of their own);
// - zstd: any number of frames in a row;
// - identity: the bytes as they are.
// Other bytes after a gzip or zlib stream's end are an error. A body of no
// bytes at all is an empty body, whatever its codings. A coding not named
// above fails when the first byte of the body arrives.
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
  // its compressed stream does".
  void finish();

  // The decoder of one coding; defined in content_decoding.cpp.
  class Stage;

 private:
  Sink sink_;
  // The outermost coding (the last listed) first.
  std::vector<std::unique_ptr<Stage>> stages_;
};

}  // namespace mirelo
