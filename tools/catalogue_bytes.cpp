#include "tools/catalogue_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "catalogue/settings.h"

namespace mirelo::sandbox {

namespace {

constexpr std::int64_t kSmallest = 1024;
constexpr std::int64_t kCompanionSize = 512;
constexpr std::int64_t kOffSize = 4096;

// Xor-then-multiply hash of the url's bytes: the same url always gives the same seed, so its
// content never changes between runs.
std::uint32_t seed_of(const std::string& url) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : url) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Big-endian, as PNG needs: 64 gives the bytes 00 00 00 40.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts only the data, not the four type bytes, while the CRC covers type and data
// together; `type` must point to at least four characters.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

}  // namespace

std::string path_of(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (start == std::string::npos) return "/";
  size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<HostedFile> hosted_files(std::int64_t divisor) {
  if (divisor < 1) divisor = 1;
  std::vector<HostedFile> files;
  std::set<std::string> seen;
  for (const auto& [group, group_files] : PIANO_GROUPS) {
    for (const PianoFile& file : group_files) {
      // Catalogue sizes are scaled down but never below 1024: with divisor 1000, 10,000,000 gives
      // 10,000 and 500,000 gives 1024; an entry of size 0 or less gets 512.
      const std::int64_t full = file.size > 0 ? std::max(file.size / divisor, kSmallest) : kCompanionSize;
      // A url listed by several groups is offered once, with the size from its first listing.
      if (seen.insert(file.url_on).second) files.push_back({file.url_on, path_of(file.url_on), full, false});
      if (seen.insert(file.url_off).second) files.push_back({file.url_off, path_of(file.url_off), kOffSize, false});
    }
  }
  // Added after all catalogue files and marked true, unlike them, with the size of the bytes
  // placeholder_png() makes.
  const std::string picture = PLACEHOLDER_PICTURE_URL;
  if (seen.insert(picture).second) {
    files.push_back({picture, path_of(picture), static_cast<std::int64_t>(placeholder_png().size()), true});
  }
  return files;
}

std::string file_bytes(const std::string& url, std::int64_t offset, std::int64_t length) {
  const std::uint32_t seed = seed_of(url);
  std::string bytes(static_cast<size_t>(length), '\0');
  for (std::int64_t i = 0; i < length; ++i) {
    const auto position = static_cast<std::uint64_t>(offset + i);
    // Depends only on the seed and the absolute position, so a span read from any offset matches
    // the same span of a read from zero; position 0 gives the seed's low byte.
    bytes[static_cast<size_t>(i)] = static_cast<char>((seed >> (position % 4 * 8)) ^ (position * 31 + position / 251));
  }
  return bytes;
}

std::string placeholder_png() {
  constexpr std::uint32_t kSide = 64;
  std::string raw;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    // Each row starts with a filter byte, so the raw data is 64 × 65 = 4160 bytes.
    raw.push_back('\0');  // no filter
    for (std::uint32_t x = 0; x < kSide; ++x) raw.push_back(static_cast<char>(0x9A));
  }
  // compressBound gives the largest size compress() can need; the buffer is cut to the real size
  // after.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK) {
    throw std::runtime_error("cannot make the placeholder picture");
  }
  packed.resize(packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, kSide);
  put_u32(header, kSide);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace mirelo::sandbox
