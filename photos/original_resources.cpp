/*
 * Filters an asset's resource list down to its originals in one pass, so the order is kept and
 * types outside the switch are dropped.
 */
#include "photos/original_resources.h"

namespace kel::photos {

std::vector<OriginalResource> originalResources(const Asset& asset) {
  std::vector<OriginalResource> selection;
  // The loop keeps the returned temporary vector alive, so moving references out of it takes
  // nothing from the asset.
  for (auto& resource : asset.resources()) {
    switch (resource->type()) {
      case kResourceTypePhoto:
        selection.push_back({std::move(resource), "photo"});
        break;
      case kResourceTypePairedVideo:
        selection.push_back({std::move(resource), "pairedVideo"});
        break;
      case kResourceTypeVideo:
        selection.push_back({std::move(resource), "video"});
        break;
      default:
        break;
    }
  }
  return selection;
}

std::string fallbackFilename(std::string_view kind) {
  return kind == "photo" ? "photo.jpg" : "video.mov";
}

}  // namespace kel::photos
