// Whether a file is read as a photo or as a video.
#pragma once

namespace kel::folderlib::parsers {

enum class MediaKind { photo, video };

}  // namespace kel::folderlib::parsers
