#include "update/content_decoding.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>

#include "update/header_text.h"

namespace mirelo {

namespace {

// The first words of a corrupt stream's error, before the decoder's reason.
constexpr const char* kCorrupt = "Error while processing content unencoding: ";

// Raw deflate bodies may carry this many bytes after their stream's end.
constexpr std::size_t kRawDeflateTrailer = 4;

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
      }
      // 15: a 32 KiB window; +32: gzip or zlib header, found out; negative: no header.
      const int window_bits = gzip_ ? 15 + 32 : raw_ ? -15 : 15;
      if (inflateInit2(&stream_, window_bits) != Z_OK) throw ContentDecodingError(std::string(kCorrupt) + "cannot set up the decoder");
      set_up_ = true;
      if (!header_.empty()) {
        const std::string header = std::move(header_);
        header_.clear();
        inflate_bytes(header);
      }
    }
    inflate_bytes(bytes);
  }

  bool complete() const override { return !begun_ || ended_; }

 private:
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
        throw ContentDecodingError(std::string(kCorrupt) +
                                   (stream_.msg ? stream_.msg : "Unknown failure within decompression software."));
      }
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
};

// zstd: frames in a row, each complete.
class ZstdStage : public Stage {
 public:
  ZstdStage(std::string name, Sink next)
      : Stage(std::move(name), std::move(next)), stream_(ZSTD_createDStream()), out_(new char[kDecodedBufferSize]) {
    if (!stream_) throw ContentDecodingError(std::string(kCorrupt) + "cannot set up the decoder");
  }
  ~ZstdStage() override { ZSTD_freeDStream(stream_); }

  void take(std::string_view bytes) override {
    if (bytes.empty()) return;
    begun_ = true;
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    bool more_output = false;
    while (in.pos < in.size || more_output) {
      ZSTD_outBuffer out{out_.get(), kDecodedBufferSize, 0};
      const std::size_t result = ZSTD_decompressStream(stream_, &out, &in);
      if (ZSTD_isError(result)) throw ContentDecodingError(std::string(kCorrupt) + ZSTD_getErrorName(result));
      // 0: a frame has ended and all of it is out.
      frame_ended_ = result == 0;
      more_output = !frame_ended_ && out.pos == out.size;
      if (out.pos > 0) hand_on(out_.get(), out.pos);
    }
  }

  bool complete() const override { return !begun_ || frame_ended_; }

 private:
  ZSTD_DStream* const stream_;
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
    throw ContentDecodingError("Unrecognized content encoding type " + name_ +
                               ". The client understands deflate, gzip, zstd content encodings.");
  }

  bool complete() const override { return true; }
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
    if (coding == "identity") continue;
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
  if (stages_.empty()) {
    if (!received.empty()) sink_(received);
    return;
  }
  stages_.front()->take(received);
}

void ContentDecoding::finish() {
  for (const auto& stage : stages_) {
    if (!stage->complete()) {
      throw ContentDecodingError("the " + stage->name() + " body ends before its compressed stream does");
    }
  }
}

}  // namespace mirelo
