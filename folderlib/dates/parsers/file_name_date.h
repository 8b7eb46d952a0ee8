// Capture dates that phones, messengers and upload tools write into file names.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "folderlib/dates/parsers/date_text.h"

namespace kel::folderlib::parsers {

// The date and time a well-known naming scheme puts at the start of `name`:
//   IMG_20200101_120000.jpg, VID_…, MVIMG_…, PANO_…, BURST…, 20200101_120000.jpg (phone cameras)
//   PXL_20200101_120000123.jpg (Pixel cameras, which name files in UTC)
//   Screenshot_20200101-120000.png, Screenshot_2020-01-01-12-00-00.png (Android)
//   Screenshot 2020-01-01 at 12.00.00.png, Screenshot from 2020-01-01 12-00-00.png (desktop
//   screenshots)
//   2020-01-01 12.00.00.jpg (camera uploads)
//   signal-2020-01-01-120000.jpg, signal-2020-01-01-12-00-00-123.jpg
//   photo_2020-01-01_12-00-00.jpg, video_2020-01-01_12-00-00.mp4 (messenger desktop apps)
//   IMG-20200101-WA0001.jpg, VID-20200101-WA0001.mp4 (messenger copies: the day only, at noon)
// Only names in these forms count, and only with a valid calendar date and time no earlier than
// 1990 and not after `now` (a time without a zone may be ahead of UTC by up to 14 hours).
// The result has no zone except for the UTC names; nullopt for any other name.
std::optional<WallTime> fileNameDate(std::string_view name,
                                     std::chrono::system_clock::time_point now);

}  // namespace kel::folderlib::parsers
