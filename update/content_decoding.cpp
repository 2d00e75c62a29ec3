#include "update/content_decoding.h"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>

#include "update/header_text.h"

namespace mirelo {

namespace {

// The first words of a corrupt stream's error, before the decoder's reason.
constexpr const char* kCorrupt = "Error while processing content unencoding: ";

// Raw deflate bodies may carry this many bytes after their stream's end.
constexpr std::size_t kRawDeflateTrailer = 4;

// A deflate body read as zlib is kept, up to this many bytes, until it has
// decoded a byte, so that it can be read again as raw deflate.
constexpr std::size_t kMostRetained = 64 * 1024;

// The codings of a Content-Encoding value, in the order listed, in lower
// case, empty list elements left out.
std::vector<std::string> codings_of(std::string_view value) {
  std::vector<std::string> codings;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view coding = trimmed(value.substr(0, comma));
    if (!coding.empty()) codings.push_back(ascii_lower(coding));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return codings;
}

// Whether two bytes begin a zlib stream: deflate with a window of at most
// 32 KiB and the header's check.
bool is_zlib_header(unsigned char first, unsigned char second) {
  return (first & 0x0F) == Z_DEFLATED && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

}  // namespace

// One coding to undo: takes the bytes as that coding made them and hands
// what it decodes on to `next`.
class ContentDecoding::Stage {
 public:
  Stage(std::string name, Sink next) : name_(std::move(name)), next_(std::move(next)) {}
  virtual ~Stage() = default;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  const std::string& name() const { return name_; }
  virtual void take(std::string_view bytes) = 0;
  // Whether the stream has reached its end, or was never begun.
  virtual bool complete() const = 0;
  // The fault of a body that ends before this coding's stream does.
  virtual ContentDecodingError cut_short() const {
    return ContentDecodingError("the " + name_ + " body ends before its compressed stream does");
  }

 protected:
  void hand_on(const char* data, std::size_t length) { next_(std::string_view(data, length)); }

  const std::string name_;
  const Sink next_;
};

namespace {

using Stage = ContentDecoding::Stage;
using Sink = ContentDecoding::Sink;

// gzip (zlib's automatic header detection, so a zlib stream passes too)
// and deflate (a zlib stream, or raw deflate without its header).
//
// A raw deflate stream can begin with two bytes that pass as a zlib header.
// So a deflate body read as zlib is read again from its start as raw
// deflate when the zlib reading fails before it has decoded a byte; until
// then its bytes are kept (at most kMostRetained of them).
class ZlibStage : public Stage {
 public:
  ZlibStage(std::string name, Sink next, bool gzip)
      : Stage(std::move(name), std::move(next)), gzip_(gzip), out_(new char[kDecodedBufferSize]) {}
  ~ZlibStage() override {
    if (set_up_) inflateEnd(&stream_);
  }

  void take(std::string_view bytes) override {
    if (bytes.empty()) return;
    begun_ = true;
    if (!set_up_) {
      if (!gzip_) {
        // Whether a zlib header is there shows in the first two bytes.
        if (header_.size() + bytes.size() < 2) {
          header_.append(bytes);
          return;
        }
        const std::size_t from_bytes = 2 - header_.size();
        const std::string first = header_ + std::string(bytes.substr(0, from_bytes));
        raw_ = !is_zlib_header(static_cast<unsigned char>(first[0]), static_cast<unsigned char>(first[1]));
        retaining_ = !raw_;
      }
      // 15: a 32 KiB window; +32: gzip or zlib header, found out; negative: no header.
      const int window_bits = gzip_ ? 15 + 32 : raw_ ? -15 : 15;
      if (inflateInit2(&stream_, window_bits) != Z_OK) throw ContentDecodingError(std::string(kCorrupt) + "cannot set up the decoder");
      set_up_ = true;
      if (!header_.empty()) {
        const std::string header = std::move(header_);
        header_.clear();
        feed(header);
      }
    }
    feed(bytes);
  }

  bool complete() const override { return !begun_ || ended_; }

 private:
  void feed(std::string_view bytes) {
    if (retaining_) {
      if (retained_.size() + bytes.size() <= kMostRetained) {
        retained_.append(bytes);
      } else {
        stop_retaining();
      }
    }
    inflate_bytes(bytes);
  }

  void stop_retaining() {
    retaining_ = false;
    std::string().swap(retained_);
  }

  // Reads the kept bytes again as raw deflate. They include what is left of
  // the bytes being inflated, which the caller then drops.
  void read_again_as_raw() {
    const std::string again = std::move(retained_);
    stop_retaining();
    if (inflateReset2(&stream_, -15) != Z_OK) throw ContentDecodingError(std::string(kCorrupt) + "cannot set up the decoder");
    raw_ = true;
    inflate_bytes(again);
  }

  void inflate_bytes(std::string_view bytes) {
    bool more_output = false;
    while (!bytes.empty() || more_output) {
      if (ended_) {
        if (raw_ && bytes.size() <= trailer_left_) {
          trailer_left_ -= bytes.size();
          return;
        }
        throw ContentDecodingError("the " + name_ + " body goes on after its compressed stream ends");
      }
      const auto given = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT_MAX));
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      stream_.avail_in = given;
      stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
      stream_.avail_out = static_cast<uInt>(kDecodedBufferSize);
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t used = given - stream_.avail_in;
      const std::size_t produced = kDecodedBufferSize - stream_.avail_out;
      bytes.remove_prefix(used);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        if (retaining_ && produced == 0) return read_again_as_raw();
        throw ContentDecodingError(std::string(kCorrupt) +
                                   (stream_.msg ? stream_.msg : "Unknown failure within decompression software."));
      }
      if (retaining_ && (produced > 0 || result == Z_STREAM_END)) stop_retaining();
      ended_ = result == Z_STREAM_END;
      more_output = !ended_ && stream_.avail_out == 0;
      if (produced > 0) hand_on(out_.get(), produced);
      if (used == 0 && produced == 0 && !ended_) {
        // No progress: all output is out and the input is used up.
        if (bytes.empty()) return;
        throw ContentDecodingError(std::string(kCorrupt) + "Unknown failure within decompression software.");
      }
    }
  }

  const bool gzip_;
  const std::unique_ptr<char[]> out_;
  z_stream stream_{};
  bool set_up_ = false;
  bool raw_ = false;
  bool begun_ = false;
  bool ended_ = false;
  std::string header_;  // deflate: the first byte, until the second comes
  std::size_t trailer_left_ = kRawDeflateTrailer;
  // deflate read as zlib, nothing decoded yet: the body so far.
  bool retaining_ = false;
  std::string retained_;
};

struct FreeDStream {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// zstd: frames in a row, each complete, with windows of at most
// kMostZstdWindowLog.
class ZstdStage : public Stage {
 public:
  ZstdStage(std::string name, Sink next)
      : Stage(std::move(name), std::move(next)), stream_(ZSTD_createDStream()), out_(new char[kDecodedBufferSize]) {
    if (!stream_) throw ContentDecodingError(std::string(kCorrupt) + "cannot set up the decoder");
    // A frame that asks for a larger window fails before its window is
    // allocated, rather than taking up to the library's own limit (128 MiB).
    const std::size_t set = ZSTD_DCtx_setParameter(stream_.get(), ZSTD_d_windowLogMax, kMostZstdWindowLog);
    if (ZSTD_isError(set)) throw ContentDecodingError(std::string(kCorrupt) + ZSTD_getErrorName(set));
  }

  void take(std::string_view bytes) override {
    if (bytes.empty()) return;
    begun_ = true;
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    bool more_output = false;
    while (in.pos < in.size || more_output) {
      ZSTD_outBuffer out{out_.get(), kDecodedBufferSize, 0};
      const std::size_t result = ZSTD_decompressStream(stream_.get(), &out, &in);
      if (ZSTD_isError(result)) {
        if (ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge) {
          throw ContentDecodingError("the " + name_ + " body asks for a window larger than " +
                                     std::to_string((std::size_t{1} << kMostZstdWindowLog) >> 20) +
                                     " MiB, the most HTTP allows");
        }
        throw ContentDecodingError(std::string(kCorrupt) + ZSTD_getErrorName(result));
      }
      // 0: a frame has ended and all of it is out.
      frame_ended_ = result == 0;
      more_output = !frame_ended_ && out.pos == out.size;
      if (out.pos > 0) hand_on(out_.get(), out.pos);
    }
  }

  bool complete() const override { return !begun_ || frame_ended_; }

 private:
  const std::unique_ptr<ZSTD_DStream, FreeDStream> stream_;
  const std::unique_ptr<char[]> out_;
  bool begun_ = false;
  bool frame_ended_ = false;
};

// A coding the client did not announce: nothing can be made of its bytes.
class UnknownStage : public Stage {
 public:
  using Stage::Stage;

  void take(std::string_view bytes) override {
    if (bytes.empty()) return;
    throw unknown();
  }

  bool complete() const override { return true; }

  // Whatever its bytes would have been, the coding is still unknown.
  ContentDecodingError cut_short() const override { return unknown(); }

 private:
  ContentDecodingError unknown() const {
    return ContentDecodingError("Unrecognized content encoding type " + name_ +
                                ". The client understands deflate, gzip, zstd content encodings.");
  }
};

}  // namespace

ContentDecoding::ContentDecoding(std::string_view content_encoding, Sink sink) : sink_(std::move(sink)) {
  const std::vector<std::string> codings = codings_of(content_encoding);
  if (codings.size() > kMaxContentCodings) {
    throw ContentDecodingError("Reject response due to more than " + std::to_string(kMaxContentCodings) +
                               " content encodings");
  }
  // Made innermost first, so that each stage's successor exists; the last
  // listed coding is undone first.
  std::vector<std::unique_ptr<Stage>> innermost_first;
  for (const std::string& coding : codings) {
    // "none" is no registered coding, but some servers send it for identity.
    if (coding == "identity" || coding == "none") continue;
    Sink next;
    if (innermost_first.empty()) {
      next = [this](std::string_view decoded) { sink_(decoded); };
    } else {
      next = [inner = innermost_first.back().get()](std::string_view decoded) { inner->take(decoded); };
    }
    if (coding == "gzip" || coding == "x-gzip") {
      innermost_first.push_back(std::make_unique<ZlibStage>(coding, std::move(next), true));
    } else if (coding == "deflate") {
      innermost_first.push_back(std::make_unique<ZlibStage>(coding, std::move(next), false));
    } else if (coding == "zstd") {
      innermost_first.push_back(std::make_unique<ZstdStage>(coding, std::move(next)));
    } else {
      innermost_first.push_back(std::make_unique<UnknownStage>(coding, std::move(next)));
    }
  }
  stages_.assign(std::make_move_iterator(innermost_first.rbegin()), std::make_move_iterator(innermost_first.rend()));
}

ContentDecoding::~ContentDecoding() = default;

void ContentDecoding::take(std::string_view received) {
  if (received.empty()) return;
  received_any_ = true;
  if (stages_.empty()) {
    sink_(received);
    return;
  }
  stages_.front()->take(received);
}

void ContentDecoding::finish(bool declared_empty) {
  if (stages_.empty()) return;
  // No compressed stream is empty: a body of no bytes is complete only
  // where the response said it has none.
  if (!received_any_) {
    if (declared_empty) return;
    throw stages_.front()->cut_short();
  }
  for (const auto& stage : stages_) {
    if (!stage->complete()) throw stage->cut_short();
  }
}

}  // namespace mirelo
