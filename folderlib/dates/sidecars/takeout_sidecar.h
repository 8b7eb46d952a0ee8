// Google Takeout's JSON sidecars: which photo or video each describes, and its capture date.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "folderlib/dates/parsers/date_text.h"

namespace kel::folderlib::sidecars {

// The name of the media file a Takeout sidecar describes, by the sidecar's name alone:
//   IMG_1.jpg.json, IMG_1.jpg.supplemental-metadata.json           -> IMG_1.jpg
//   IMG_1.jpg.supplemental-metad.json (cut short to fit a name limit) -> IMG_1.jpg
//   IMG_1.jpg(1).json, IMG_1.jpg.supplemental-metadata(1).json      -> IMG_1(1).jpg
// nullopt when the name does not end in ".json" (any case) or leaves no name with an extension.
// Whether that name is a photo or video is the caller's to judge.
std::optional<std::string> takeoutMediaName(std::string_view jsonName);

// The capture date of a Takeout sidecar: its top-level "photoTakenTime" object's "timestamp",
// seconds since the epoch as a string or an integer, as UTC. Keys elsewhere (inside strings,
// in other objects such as "creationTime", in nested objects) do not count. nullopt when
// missing, zero, not an integer, or when the JSON is malformed before it is found.
std::optional<parsers::WallTime> takeoutPhotoTakenTime(std::string_view json);

// takeoutPhotoTakenTime of the sidecar file at `path`, of its first kSidecarReadLimit bytes;
// nullopt also when the file cannot be read.
std::optional<parsers::WallTime> readTakeoutSidecarDate(const std::string& path);

}  // namespace kel::folderlib::sidecars
