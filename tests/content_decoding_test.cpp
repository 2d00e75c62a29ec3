// Undoing content codings, fed the way a network feeds them: in pieces of
// any size, the stream sometimes cut short.
#include "update/content_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/https_server.h"
#include "tests/support/sample_data.h"

namespace mirelo::testing {
namespace {

struct Decoded {
  std::string bytes;
  size_t largest = 0;
};

// Feeds `body` in pieces of `piece` bytes; `finish` at the end.
Decoded decode(const std::string& codings, const std::string& body, size_t piece = 1000, bool finish = true) {
  Decoded decoded;
  ContentDecoding decoding(codings, [&](std::string_view out) {
    EXPECT_FALSE(out.empty());
    decoded.bytes += out;
    decoded.largest = std::max(decoded.largest, out.size());
  });
  for (size_t at = 0; at < body.size(); at += piece) decoding.take(std::string_view(body).substr(at, piece));
  if (finish) decoding.finish(false);
  return decoded;
}

// The text of the fault that decoding `body` ends with, "" when none.
std::string fault_of(const std::string& codings, const std::string& body, size_t piece = 1000) {
  try {
    decode(codings, body, piece);
  } catch (const ContentDecodingError& e) {
    return e.what();
  }
  return "";
}

struct Coding {
  ContentCoding coding;
  std::string label;
};

const std::vector<Coding> kCodings = {
    {ContentCoding::gzip, "gzip"},
    {ContentCoding::x_gzip, "x-gzip"},
    {ContentCoding::deflate, "deflate"},
    {ContentCoding::raw_deflate, "raw deflate"},
    {ContentCoding::zstd, "zstd"},
};

TEST(ContentDecoding, EveryCodingIsUndoneWhateverThePiecesInBoundedBuffers) {
  const std::string text = sample_text(1000 * 1000 + 17);
  for (const Coding& c : kCodings) {
    const std::string body = compress(text, c.coding);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{8192}, body.size()}) {
      if (piece == 1 && body.size() > 20000) {
        // A byte at a time: on a shorter body, to keep the test quick.
        const std::string small = sample_text(30000);
        EXPECT_TRUE(decode(coding_name(c.coding), compress(small, c.coding), 1).bytes == small) << c.label;
        continue;
      }
      const Decoded decoded = decode(coding_name(c.coding), body, piece);
      EXPECT_TRUE(decoded.bytes == text) << c.label << ", pieces of " << piece;
      EXPECT_LE(decoded.largest, kDecodedBufferSize) << c.label;
    }
  }
  // Names are not case-sensitive.
  EXPECT_EQ(decode("GZip", gzip_compress("abc")).bytes, "abc");
}

TEST(ContentDecoding, AStreamCutShortFailsAtTheEndNamingItsCoding) {
  const std::string text = sample_text(300 * 1000);
  for (const Coding& c : kCodings) {
    const std::string body = compress(text, c.coding);
    const std::string expected = "the " + coding_name(c.coding) + " body ends before its compressed stream does";
    for (size_t length : {size_t{1}, size_t{2}, size_t{10}, body.size() / 2, body.size() - 1}) {
      EXPECT_EQ(fault_of(coding_name(c.coding), body.substr(0, length)), expected) << c.label << ", " << length;
    }
    // What could be decoded before the cut came through.
    const Decoded half = decode(coding_name(c.coding), body.substr(0, body.size() / 2), 1000, false);
    EXPECT_GT(half.bytes.size(), 0u) << c.label;
    EXPECT_TRUE(text.starts_with(half.bytes)) << c.label;
  }
}

// No compressed stream is empty: a body of no bytes is complete only where
// the response declared it empty.
TEST(ContentDecoding, AnEmptyBodyIsCompleteOnlyWhereDeclaredEmpty) {
  struct Case {
    std::string codings;
    std::string undeclared_fault;  // "" where an undeclared empty body passes
  };
  for (const Case& c : std::vector<Case>{
           {"gzip", "the gzip body ends before its compressed stream does"},
           {"deflate", "the deflate body ends before its compressed stream does"},
           {"zstd", "the zstd body ends before its compressed stream does"},
           {"zstd, gzip", "the gzip body ends before its compressed stream does"},
           {"br",
            "Unrecognized content encoding type br. The client understands deflate, gzip, zstd content encodings."},
           {"identity", ""},
           {"none", ""},
       }) {
    for (const bool declared : {true, false}) {
      // Empty pieces, as a network may give, change nothing.
      ContentDecoding decoding(c.codings, [](std::string_view) { ADD_FAILURE(); });
      decoding.take("");
      std::string fault;
      try {
        decoding.finish(declared);
      } catch (const ContentDecodingError& e) {
        fault = e.what();
      }
      EXPECT_EQ(fault, declared ? "" : c.undeclared_fault) << c.codings << (declared ? ", declared" : "");
    }
  }
}

// A raw deflate stream may begin with two bytes that pass as a zlib header:
// it is read again as raw deflate when the zlib reading fails before it has
// decoded a byte, but only while the body so far is kept (64 KiB).
TEST(ContentDecoding, RawDeflateThatBeginsLikeZlibIsReadAgainAsRaw) {
  // A stored block holding "A", its padding bits set, then an empty final block.
  const std::string stored_a("\x78\x01\x00\xFE\xFF\x41\x03\x00", 8);
  const std::string text = sample_text(200000);
  // The stored block, not final, followed by a whole raw deflate stream.
  const std::string longer = stored_a.substr(0, 6) + raw_deflate_compress(text);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}}) {
    EXPECT_EQ(decode("deflate", stored_a, piece).bytes, "A") << piece;
    EXPECT_TRUE(decode("deflate", longer, piece).bytes == "A" + text) << piece;
    EXPECT_EQ(decode("deflate", stored_a + "1234", piece).bytes, "A") << piece;
  }
  // A real zlib stream that is damaged still fails as zlib.
  std::string zlib = zlib_compress(text);
  zlib[zlib.size() - 2] = static_cast<char>(zlib[zlib.size() - 2] ^ 0x5A);  // the checksum
  EXPECT_EQ(fault_of("deflate", zlib), "Error while processing content unencoding: incorrect data check");

  // Empty stored blocks decode nothing. Read as zlib, these then meet a
  // block of a type that does not exist; read as raw deflate, the first
  // block's lengths do not match.
  std::string empty_blocks;
  for (int block = 0; block < 100; ++block) empty_blocks += std::string("\x00\x00\x00\xFF\xFF", 5);
  const std::string zlib_header("\x78\x01", 2);
  EXPECT_EQ(fault_of("deflate", zlib_header + empty_blocks + "\x06"),
            "Error while processing content unencoding: invalid stored block lengths");
  // Past 64 KiB the body is no longer kept, and the zlib reading's fault stands.
  std::string many_blocks;
  while (many_blocks.size() <= 64 * 1024) many_blocks += empty_blocks;
  EXPECT_EQ(fault_of("deflate", zlib_header + many_blocks + "\x06"),
            "Error while processing content unencoding: invalid block type");
}

// A zstd frame that asks for a window of more than 8 MiB fails before its
// window is made.
TEST(ContentDecoding, ZstdWindowsOfMoreThan8MiBAreRefused) {
  // A frame by hand: magic number, no content size, its window descriptor,
  // and one last raw block holding "A".
  const auto frame = [](unsigned char window_descriptor) {
    return std::string("\x28\xB5\x2F\xFD\x00", 5) + static_cast<char>(window_descriptor) +
           std::string("\x09\x00\x00\x41", 4);
  };
  const std::string refused = "the zstd body asks for a window larger than 8 MiB, the most HTTP allows";
  struct Case {
    unsigned char descriptor;  // (window log - 10) << 3, plus eighths
    std::string fault;
  };
  for (const Case& c : std::vector<Case>{
           {(23 - 10) << 3, ""},           // 8 MiB
           {((22 - 10) << 3) | 7, ""},     // 7.5 MiB
           {((23 - 10) << 3) | 1, refused},  // 9 MiB
           {(24 - 10) << 3, refused},
           {(27 - 10) << 3, refused},      // the library's own limit
           {(31 - 10) << 3, refused},
       }) {
    const std::string fault = fault_of("zstd", frame(c.descriptor));
    EXPECT_EQ(fault, c.fault) << int{c.descriptor};
    if (c.fault.empty()) {
      EXPECT_EQ(decode("zstd", frame(c.descriptor)).bytes, "A");
    }
  }
  // Each of several zstd codings has the same limit.
  EXPECT_EQ(fault_of("zstd, zstd", zstd_compress(frame((24 - 10) << 3))), refused);
}

TEST(ContentDecoding, WhatMayFollowAStreamsEnd) {
  const std::string text = sample_text(50000);
  const std::string zstd = zstd_compress(text);
  // zstd: further frames, and they must be whole.
  EXPECT_TRUE(decode("zstd", zstd + zstd_compress("and more")).bytes == text + "and more");
  EXPECT_EQ(fault_of("zstd", zstd + zstd.substr(0, 100)), "the zstd body ends before its compressed stream does");
  // Raw deflate: up to four bytes (a checksum some servers add), in any pieces.
  const std::string raw = raw_deflate_compress(text);
  EXPECT_TRUE(decode("deflate", raw + "1234", 1).bytes == text);
  EXPECT_EQ(fault_of("deflate", raw + "12345", 1), "the deflate body goes on after its compressed stream ends");
  // gzip and zlib: nothing, not even a second gzip member.
  const std::string gzip = gzip_compress(text);
  EXPECT_EQ(fault_of("gzip", gzip + "x"), "the gzip body goes on after its compressed stream ends");
  EXPECT_EQ(fault_of("x-gzip", gzip + gzip), "the x-gzip body goes on after its compressed stream ends");
  EXPECT_EQ(fault_of("deflate", zlib_compress(text) + "1234"), "the deflate body goes on after its compressed stream ends");
  // A gzip body with a zlib header is read as zlib.
  EXPECT_TRUE(decode("gzip", zlib_compress(text)).bytes == text);
}

TEST(ContentDecoding, SeveralCodingsAreUndoneLastFirstAtMostFive) {
  const std::string text = sample_text(200000);
  // zstd applied first, then gzip, then deflate.
  const std::string body = zlib_compress(gzip_compress(zstd_compress(text)));
  EXPECT_TRUE(decode("zstd, gzip, deflate", body).bytes == text);
  EXPECT_TRUE(decode("zstd,gzip ,  identity, deflate", body, 1).bytes == text);
  // Cut short: the outer stream is the one found unfinished.
  EXPECT_EQ(fault_of("zstd, gzip, deflate", body.substr(0, body.size() / 2)),
            "the deflate body ends before its compressed stream does");
  // An inner stream cut short inside a complete outer one.
  const std::string zstd = zstd_compress(text);
  EXPECT_EQ(fault_of("zstd, gzip", gzip_compress(zstd.substr(0, zstd.size() / 2))),
            "the zstd body ends before its compressed stream does");

  EXPECT_EQ(decode("identity, identity, identity, identity, identity", "as it is").bytes, "as it is");
  EXPECT_TRUE(ContentDecoding("identity", nullptr).passes_through());
  // "none" is taken for identity, as some servers mean it.
  EXPECT_TRUE(ContentDecoding("None", nullptr).passes_through());
  EXPECT_TRUE(decode("none, gzip", gzip_compress(text)).bytes == text);
  EXPECT_TRUE(ContentDecoding(" , ", nullptr).passes_through());
  EXPECT_FALSE(ContentDecoding("identity, gzip", nullptr).passes_through());
  try {
    ContentDecoding("gzip, gzip, gzip, gzip, gzip, identity", nullptr);
    ADD_FAILURE() << "six codings taken";
  } catch (const ContentDecodingError& e) {
    EXPECT_STREQ(e.what(), "Reject response due to more than 5 content encodings");
  }
}

TEST(ContentDecoding, CorruptStreamsAndCodingsNotAnnouncedFailWithTheirReason) {
  const std::string text = sample_text(100000);
  std::string gzip = gzip_compress(text);
  gzip[gzip.size() - 6] = static_cast<char>(gzip[gzip.size() - 6] ^ 0x5A);  // the checksum
  EXPECT_EQ(fault_of("gzip", gzip), "Error while processing content unencoding: incorrect data check");
  EXPECT_EQ(fault_of("gzip", "not gzip at all"), "Error while processing content unencoding: incorrect header check");
  EXPECT_EQ(fault_of("zstd", "not zstd at all"), "Error while processing content unencoding: Unknown frame descriptor");
  for (const std::string coding : {"br", "compress", "x-unknown"}) {
    EXPECT_EQ(fault_of(coding, "some bytes"), "Unrecognized content encoding type " + coding +
                                                  ". The client understands deflate, gzip, zstd content encodings.");
  }
}

TEST(ContentDecoding, AnExceptionOfTheSinkPassesThroughUnchanged) {
  struct Stop {};
  for (const Coding& c : kCodings) {
    ContentDecoding decoding(coding_name(c.coding), [](std::string_view) { throw Stop{}; });
    EXPECT_THROW(decoding.take(compress(sample_text(10000), c.coding)), Stop) << c.label;
  }
}

}  // namespace
}  // namespace mirelo::testing
