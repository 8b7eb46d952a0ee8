#include "folderlib/dates/reader_program/canon_cr3_exif.h"

#include <cstdint>
#include <fstream>
#include <string_view>

namespace kel::folderlib {
namespace {

// The movie header of a CR3 holds only metadata and small previews.
constexpr std::uint64_t kLargestMovieHeader = 16 << 20;
constexpr std::string_view kCanonBoxId(
    "\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);

struct Box {
  std::string_view type;
  std::uint64_t headerSize = 0;
  std::uint64_t size = 0;
};

std::uint64_t bigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// The box at the start of `data`; nullopt when its header does not fit or its size is wrong.
std::optional<Box> boxAt(std::string_view data) {
  if (data.size() < 8) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  Box box{data.substr(4, 4), 8, bigEndian(bytes, 4)};
  if (box.size == 1) {
    if (data.size() < 16) return std::nullopt;
    box.headerSize = 16;
    box.size = bigEndian(bytes + 8, 8);
  } else if (box.size == 0) {
    box.size = data.size();
  }
  if (box.size < box.headerSize || box.size > data.size()) return std::nullopt;
  return box;
}

// The contents of the first child box of that type, walking boxes from the start of `data`.
std::optional<std::string_view> findBox(std::string_view data, std::string_view type) {
  while (const auto box = boxAt(data)) {
    if (box->type == type) return data.substr(box->headerSize, box->size - box->headerSize);
    data.remove_prefix(box->size);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> canonCr3ExifBlock(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[24];
  if (!in.read(head, sizeof head)) return std::nullopt;
  const auto ftyp = boxAt(std::string_view(head, sizeof head));
  if (!ftyp || ftyp->type != "ftyp" || std::string_view(head + 8, 4) != "crx ") {
    return std::nullopt;
  }
  // Top-level boxes up to the movie header, which Canon writes right after the file type.
  std::uint64_t offset = ftyp->size;
  for (;;) {
    char header[16];
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(header, sizeof header)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(header);
    std::uint64_t size = bigEndian(bytes, 4);
    if (size == 1) size = bigEndian(bytes + 8, 8);
    if (size < 8) return std::nullopt;
    if (std::string_view(header + 4, 4) == "moov") {
      if (size > kLargestMovieHeader) return std::nullopt;
      std::string movie(size, '\0');
      in.seekg(static_cast<std::streamoff>(offset));
      if (!in.read(movie.data(), static_cast<std::streamsize>(size))) return std::nullopt;
      auto contents = findBox(movie, "moov");
      while (contents) {
        const auto uuid = findBox(*contents, "uuid");
        if (!uuid) return std::nullopt;
        if (uuid->substr(0, 16) == kCanonBoxId) {
          const auto exif = findBox(uuid->substr(16), "CMT2");
          if (!exif) return std::nullopt;
          return std::string(*exif);
        }
        // Another uuid box: go on after it.
        const auto skipped =
            static_cast<std::size_t>(uuid->data() + uuid->size() - contents->data());
        contents = contents->substr(skipped);
      }
      return std::nullopt;
    }
    offset += size;
  }
}

}  // namespace kel::folderlib
