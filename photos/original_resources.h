// Which of an asset's resources are its originals, with the kind each is listed as.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "photos/photo_library.h"

namespace kel::photos {

struct OriginalResource {
  ResourceRef resource;
  std::string kind;  // "photo", "video" or "pairedVideo"
};

// The asset's photo (1), video (2) and paired video (9) resources in the library's order; the
// position in this list is the resource index of a resource id.
std::vector<OriginalResource> originalResources(const Asset& asset);

// "photo.jpg" for the kind "photo", "video.mov" for every other kind.
std::string fallbackFilename(std::string_view kind);

}  // namespace kel::photos
