/*
 * Runs a table of platform type lists through originalResources on a fake asset and checks which
 * entries come back, in which order and under which kind. A separate test covers the fallback
 * names.
 */
#include "photos/original_resources.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_photo_library.h"

namespace kel::photos {
namespace {

struct SelectionCase {
  std::vector<std::int64_t> platformTypes;
  // Position in the platform's list and kind, for each selected entry.
  std::vector<std::pair<std::size_t, std::string>> expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a case in its
// messages.
void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << "types";
  for (auto type : c.platformTypes) *os << " " << type;
}

class OriginalResourcesTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(OriginalResourcesTest, KeepsPhotoVideoAndPairedVideoInPlatformOrder) {
  const auto& param = GetParam();
  testing::FakePhotoLibrary library;
  const auto asset = library.addAsset("A", param.platformTypes);

  const auto selection = originalResources(*asset);
  // A wrong size ends the test here, because the loop below indexes expected by positions in
  // selection.
  ASSERT_EQ(selection.size(), param.expected.size());
  for (std::size_t i = 0; i < selection.size(); ++i) {
    const auto& [position, kind] = param.expected[i];
    // Shared pointers compare by address, so this asks for the very same resource object, not an
    // equal one.
    EXPECT_EQ(selection[i].resource, asset->resourceList[position]) << "entry " << i;
    EXPECT_EQ(selection[i].kind, kind) << "entry " << i;
  }
}

// In {1, 7, 5, 9} the types 7 and 5 are dropped, so the paired video is entry 1 of the selection
// although its platform position is 3.
INSTANTIATE_TEST_SUITE_P(
    Orders, OriginalResourcesTest,
    ::testing::Values(SelectionCase{{}, {}}, SelectionCase{{7, 5, 3}, {}},
                      SelectionCase{{9, 1}, {{0, "pairedVideo"}, {1, "photo"}}},
                      SelectionCase{{1, 7, 5, 9}, {{0, "photo"}, {3, "pairedVideo"}}},
                      SelectionCase{{2, 2}, {{0, "video"}, {1, "video"}}},
                      SelectionCase{{0, -1, 1, 10, 2, 8}, {{2, "photo"}, {4, "video"}}}));

TEST(FallbackFilenameTest, PhotoGetsJpgEveryOtherKindMov) {
  EXPECT_EQ(fallbackFilename("photo"), "photo.jpg");
  EXPECT_EQ(fallbackFilename("video"), "video.mov");
  EXPECT_EQ(fallbackFilename("pairedVideo"), "video.mov");
  EXPECT_EQ(fallbackFilename("Photo"), "video.mov");
}

}  // namespace
}  // namespace kel::photos
