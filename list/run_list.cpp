/*
 * Prints the library's photos and videos as encoded records, one line for each original resource.
 * Once the access gate is passed, runList fetches the assets and hands them one by one to a single
 * RecordWriter, whose count of written lines runs on across assets and sets when output is
 * flushed.
 */
#include "list/run_list.h"

#include <cstdint>
#include <string>

#include "list/timestamp.h"
#include "output/records.h"
#include "photos/access_gate.h"
#include "photos/original_resources.h"
#include "photos/resource_id.h"

namespace kel::list {

namespace {

// A reader of a pipe gets records in batches of this many while the listing goes on.
constexpr std::int64_t kFlushPeriod = 64;

class RecordWriter {
 public:
  explicit RecordWriter(output::OutputChannels& out) : out_(out) {}

  // Writes one asset's records; an asset without original resources writes none.
  void writeAsset(const photos::Asset& asset) {
    const auto selection = photos::originalResources(asset);
    if (selection.empty()) return;

    const auto created = asset.creationDate();
    const auto modified = asset.modificationDate();
    // A missing date borrows the other one, so an asset with only a modification date shows it in
    // both fields. With neither, both show the epoch.
    const auto createdInstant = created ? created : modified;
    const auto modifiedInstant = modified ? modified : created;
    output::ListItem item;
    item.assetId = asset.localIdentifier();
    item.created = createdInstant ? writeTimestamp(*createdInstant) : std::string(kEpochTimestamp);
    item.modified = modifiedInstant ? writeTimestamp(*modifiedInstant) : item.created;

    for (std::size_t j = 0; j < selection.size(); ++j) {
      const auto& [resource, kind] = selection[j];
      // The id depends on the position in the selection, so a change in the order
      // originalResources gives would change the ids.
      item.id = photos::makeResourceId(item.assetId, j);
      item.type = kind;
      item.filename = resource->originalFilename();
      if (item.filename.empty()) item.filename = photos::fallbackFilename(kind);
      const auto size = resource->fileSize();
      // A size of zero or less is recorded as no size.
      item.size = size && *size > 0 ? size : std::nullopt;
      write(item);
    }
  }

 private:
  void write(const output::ListItem& item) {
    const auto encoded = output::encodeRecord(item);
    // A record that cannot be encoded is left out and not counted, and the listing goes on.
    if (!encoded) return;
    out_.writeStdoutLine(*encoded);
    if (++written_ % kFlushPeriod == 0) out_.flushStdout();
  }

  output::OutputChannels& out_;
  std::int64_t written_ = 0;
};

}  // namespace

int runList(photos::PhotoLibrary& library, output::OutputChannels& out,
            std::optional<photos::FineInstant> since) {
  if (!photos::passAccessGate(library, out)) return 3;

  photos::FetchOptions options;
  options.includeHiddenAssets = false;
  options.includeAllBurstAssets = false;
  options.predicate =
      photos::AssetPredicate{{photos::kMediaTypeImage, photos::kMediaTypeVideo}, since};
  const auto assets = library.fetchAssets(options);

  RecordWriter writer(out);
  // Each asset, with its resources, is released before the next one is taken.
  while (const auto asset = assets->next()) writer.writeAsset(*asset);
  // Sends what the periodic flush left: of 130 records, 64 and 128 triggered a flush and the last
  // two wait for this one.
  out.flushStdout();
  return 0;
}

}  // namespace kel::list
