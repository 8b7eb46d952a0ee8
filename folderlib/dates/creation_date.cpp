/*
 * Gives each asset one creation date by trying sources in turn until one yields an instant. Dates
 * read from the files are fetched for all assets in one batch; file names and then modification
 * times are consulted per asset only where that gave nothing. The result has one entry per asset,
 * in the order of the input.
 */
#include "folderlib/dates/creation_date.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "folderlib/dates/asset_dates.h"
#include "folderlib/dates/first_dated_file.h"
#include "folderlib/dates/parsers/file_name_date.h"

namespace kel::folderlib::dates {

namespace {

// The first date in the name of one of the asset's photos or videos, in resource order.
std::optional<photos::Instant> fileNameInstant(const files::AssetFiles& asset,
                                               parsers::LocalTimeZone& zone,
                                               std::chrono::system_clock::time_point now) {
  for (const auto* list : {&asset.photos, &asset.videos}) {
    for (const auto& file : *list) {
      if (const auto wall = parsers::fileNameDate(file.name, now)) {
        // A name whose date has no instant in the zone does not end the search; the next file is
        // tried.
        if (const auto instant = zone.toInstant(parsers::captureTimeOf(*wall))) return instant;
      }
    }
  }
  return std::nullopt;
}

std::optional<photos::Instant> earliestModification(const files::AssetFiles& asset) {
  std::optional<photos::Instant> earliest;
  for (const auto* list : {&asset.photos, &asset.videos}) {
    for (const auto& file : *list) {
      const auto modified = instantRoundedDown(file.info.modified);
      earliest = earliest ? std::min(*earliest, modified) : modified;
    }
  }
  return earliest;
}

}  // namespace

std::vector<photos::Instant> creationDates(FileDateSource& source,
                                           const std::filesystem::path& root,
                                           const std::vector<files::AssetFiles>& assets,
                                           parsers::LocalTimeZone& zone) {
  // 1 and 2: the files in their order, read in rounds.
  DateRequests requests;
  // One call per asset, in order, because captured is later read with the asset's index.
  for (const auto& asset : assets) addDateRequest(requests, root, asset);
  const auto captured = firstDatedFiles(source, requests, zone);

  // Taken once, so that all names in a batch are judged against the same moment.
  const auto now = std::chrono::system_clock::now();
  std::vector<photos::Instant> dates;
  dates.reserve(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i) {
    std::optional<photos::Instant> date;
    if (captured[i]) date = zone.toInstant(*captured[i]);
    if (!date) date = fileNameInstant(assets[i], zone, now);  // 3
    if (!date) date = earliestModification(assets[i]);        // 4
    // An asset with neither photos nor videos can reach this point undated and gets the epoch.
    dates.push_back(date.value_or(photos::Instant{}));
  }
  return dates;
}

}  // namespace kel::folderlib::dates
