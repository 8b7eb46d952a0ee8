/*
 * Checks how file times given as seconds and nanoseconds become microsecond instants, with most
 * care for times before the epoch.
 */
#include "folderlib/dates/asset_dates.h"

#include <gtest/gtest.h>

namespace kel::folderlib::dates {
namespace {

TEST(AssetDates, ChangeTimesRoundUpModificationTimesDown) {
  const timespec exact{100, 5000};
  const timespec between{100, 5001};
  EXPECT_EQ(instantRoundedUp(exact).time_since_epoch().count(), 100000005);
  EXPECT_EQ(instantRoundedUp(between).time_since_epoch().count(), 100000006);
  EXPECT_EQ(instantRoundedDown(between).time_since_epoch().count(), 100000005);
  // This is one nanosecond before -1 s. Up gives -2000000 + 1000000 microseconds, down gives
  // -2000000 + 999999.
  EXPECT_EQ(instantRoundedUp(timespec{-2, 999999999}).time_since_epoch().count(), -1000000);
  EXPECT_EQ(instantRoundedDown(timespec{-2, 999999999}).time_since_epoch().count(), -1000001);
}

TEST(AssetDates, NanosecondCountsKeepTheirNanosecondsAndFloorBeforeTheEpoch) {
  const auto after = fineInstantOf(std::int64_t{100'000'005'001});
  EXPECT_EQ(after.microsecond.time_since_epoch().count(), 100000005);
  EXPECT_EQ(after.nanoseconds, 1);
  EXPECT_EQ(fineInstantOf(std::int64_t{100'000'005'001}), fineInstantOf(timespec{100, 5001}));
  // -1 splits into second -1 and 999999999 ns, hence microsecond -1 with 999 ns left over.
  const auto before = fineInstantOf(std::int64_t{-1});
  EXPECT_EQ(before.microsecond.time_since_epoch().count(), -1);
  EXPECT_EQ(before.nanoseconds, 999);
}

}  // namespace
}  // namespace kel::folderlib::dates
