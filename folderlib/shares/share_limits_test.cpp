/*
 * Runs shareLimitsFrom on small maps that stand for the environment, so the variables of the test
 * process have no influence. Each case gives the settings and both resulting limits, which also
 * shows that setting one leaves the other at its default.
 */
#include "folderlib/shares/share_limits.h"

#include <gtest/gtest.h>

#include <map>

namespace kel::folderlib::shares {
namespace {

using namespace std::chrono_literals;

TEST(ShareLimits, SecondsFromTheEnvironmentElseTheDefaults) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::chrono::milliseconds folder;
    std::chrono::milliseconds exporting;
  };
  // 2.5 becomes 2500 ms and 0.0001 is raised to 1 ms. The upper bound is inclusive: 86400 is taken
  // and 86401 refused.
  const std::vector<Case> cases = {
      {{}, 10s, 60s},
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", "1"}, {"KEL_PHOTOS_EXPORT_TIMEOUT", "2.5"}}, 1s, 2500ms},
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", "0.0001"}}, 1ms, 60s},
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", "86400"}}, 86400s, 60s},
      // Not a number of seconds this accepts: the default stays.
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", ""}}, 10s, 60s},
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", "0"}}, 10s, 60s},
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", "-3"}}, 10s, 60s},
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", "5s"}}, 10s, 60s},
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", "nan"}}, 10s, 60s},
      {{{"KEL_PHOTOS_FOLDER_TIMEOUT", "inf"}}, 10s, 60s},
      {{{"KEL_PHOTOS_EXPORT_TIMEOUT", "86401"}}, 10s, 60s},
  };
  for (const auto& test : cases) {
    const auto limits = shareLimitsFrom([&](const std::string& name) -> std::optional<std::string> {
      const auto found = test.environment.find(name);
      if (found == test.environment.end()) return std::nullopt;
      return found->second;
    });
    // An empty map has no first entry to show. With two settings only the first by key order
    // appears, the export one.
    const std::string shown = test.environment.empty() ? "(none)"
                                                       : test.environment.begin()->first + "=" +
                                                             test.environment.begin()->second;
    EXPECT_EQ(limits.folderStall, test.folder) << shown;
    EXPECT_EQ(limits.exportStall, test.exporting) << shown;
  }
}

}  // namespace
}  // namespace kel::folderlib::shares
