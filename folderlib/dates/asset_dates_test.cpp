#include "folderlib/dates/asset_dates.h"

#include <gtest/gtest.h>

namespace kel::folderlib {
namespace {

TEST(AssetDates, ChangeTimesRoundUpModificationTimesDown) {
  const timespec exact{100, 5000};
  const timespec between{100, 5001};
  EXPECT_EQ(instantRoundedUp(exact).time_since_epoch().count(), 100000005);
  EXPECT_EQ(instantRoundedUp(between).time_since_epoch().count(), 100000006);
  EXPECT_EQ(instantRoundedDown(between).time_since_epoch().count(), 100000005);
  EXPECT_EQ(instantRoundedUp(timespec{-2, 999999999}).time_since_epoch().count(), -1000000);
  EXPECT_EQ(instantRoundedDown(timespec{-2, 999999999}).time_since_epoch().count(), -1000001);
}

TEST(AssetDates, PrimaryFileIsTheFirstPhotoElseTheFirstVideo) {
  AssetFiles live;
  live.photos = {FileEntry{"a.HEIC", FileKind::photo, {}}, FileEntry{"a.JPG", FileKind::photo, {}}};
  live.videos = {FileEntry{"a.MOV", FileKind::video, {}}};
  EXPECT_EQ(primaryFileOf(live).name, "a.HEIC");
  EXPECT_EQ(primaryKindOf(live), MediaKind::photo);
  AssetFiles clip;
  clip.videos = {FileEntry{"c.MOV", FileKind::video, {}}, FileEntry{"c.mp4", FileKind::video, {}}};
  EXPECT_EQ(primaryFileOf(clip).name, "c.MOV");
  EXPECT_EQ(primaryKindOf(clip), MediaKind::video);
}

}  // namespace
}  // namespace kel::folderlib
