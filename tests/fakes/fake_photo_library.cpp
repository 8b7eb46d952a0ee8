/*
 * Answers photo library calls from a list of assets in memory and records what was asked for.
 * Fetches filter that list at once and return a cursor over the result, while authorization and
 * transfers pass their handlers through one helper that runs them on another thread. Settings are
 * copied when a call starts, so a later change does not reach a handler already on its way.
 */
#include "tests/fakes/fake_photo_library.h"

#include <chrono>
#include <fstream>

namespace kel::testing {

namespace {

// Gives the assets in order, then nullptr on every further call. The failure can be read from the
// start, not just after the last asset.
class VectorCursor : public photos::AssetCursor {
 public:
  explicit VectorCursor(std::vector<photos::AssetRef> assets,
                        std::optional<photos::PlatformError> failure = std::nullopt)
      : assets_(std::move(assets)), failure_(std::move(failure)) {}
  photos::AssetRef next() override {
    return position_ < assets_.size() ? assets_[position_++] : nullptr;
  }
  std::optional<photos::PlatformError> failure() const override { return failure_; }

 private:
  std::vector<photos::AssetRef> assets_;
  std::optional<photos::PlatformError> failure_;
  std::size_t position_ = 0;
};

// Hidden assets are dropped first unless asked for, even without a predicate. An empty list of
// media types matches nothing. The date test is strict and needs one of the two dates: with a
// limit of 100, created 90 and modified 101 match, but 100 and 100 do not, nor does an asset
// without dates.
bool matches(const FakeAsset& asset, const photos::FetchOptions& options) {
  if (asset.hidden && !options.includeHiddenAssets) return false;
  if (!options.predicate) return true;
  const auto& predicate = *options.predicate;
  bool typeMatches = false;
  for (auto type : predicate.mediaTypes) typeMatches = typeMatches || type == asset.mediaType;
  if (!typeMatches) return false;
  if (!predicate.changedAfter) return true;
  const auto after = *predicate.changedAfter;
  return (asset.created && *asset.created > after) || (asset.modified && *asset.modified > after);
}

}  // namespace

std::vector<photos::ResourceRef> FakeAsset::resources() const {
  return {resourceList.begin(), resourceList.end()};
}

FakePhotoLibrary::~FakePhotoLibrary() {
  // Delayed handlers are waited for here; destroying a thread that is still joinable would end the
  // program.
  for (auto& thread : threads_) thread.join();
}

// Names count up from zero within the asset: a photo and then another type give IMG_0.JPG and
// IMG_1.MOV. The size is that of the text stored as data, so for identifier "a" the first holds
// "data of a IMG_0.JPG", 19 bytes.
std::shared_ptr<FakeAsset> FakePhotoLibrary::addAsset(std::string identifier,
                                                      std::vector<std::int64_t> resourceTypes) {
  auto asset = std::make_shared<FakeAsset>();
  asset->identifier = std::move(identifier);
  for (auto type : resourceTypes) {
    auto resource = std::make_shared<FakeResource>();
    resource->resourceType = type;
    resource->filename = "IMG_" + std::to_string(asset->resourceList.size()) +
                         (type == photos::kResourceTypePhoto ? ".JPG" : ".MOV");
    resource->data = "data of " + asset->identifier + " " + resource->filename;
    resource->size = static_cast<std::int64_t>(resource->data.size());
    asset->resourceList.push_back(resource);
  }
  assets.push_back(asset);
  return asset;
}

// In the first timing the caller is blocked until the work ends, so a handler that needs a lock
// the caller holds would never finish. In the other the thread is kept for the destructor to join.
void FakePhotoLibrary::run(std::function<void()> work) {
  if (timing == HandlerTiming::beforeReturn) {
    std::thread(std::move(work)).join();
    return;
  }
  threads_.emplace_back([work = std::move(work)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    work();
  });
}

photos::AuthorizationStatus FakePhotoLibrary::authorizationStatus(photos::AccessLevel level) {
  ++statusReads;
  lastAccessLevel = level;
  return status;
}

void FakePhotoLibrary::requestAuthorization(
    photos::AccessLevel level, std::function<void(photos::AuthorizationStatus)> handler) {
  ++authorizationRequests;
  lastAccessLevel = level;
  // Only the handler gets this result; status stays as it was for later reads.
  run([handler = std::move(handler), result = statusAfterRequest] { handler(result); });
}

std::unique_ptr<photos::AssetCursor> FakePhotoLibrary::fetchAssets(
    const photos::FetchOptions& options) {
  ++fetches;
  lastFetchOptions = options;
  std::vector<photos::AssetRef> found;
  for (const auto& asset : assets) {
    if (!applyPredicate || matches(*asset, options)) found.push_back(asset);
  }
  return std::make_unique<VectorCursor>(std::move(found));
}

std::unique_ptr<photos::AssetCursor> FakePhotoLibrary::fetchAssetsWithLocalIdentifiers(
    const std::vector<std::string>& localIdentifiers) {
  ++identifierFetches;
  lastIdentifiers = localIdentifiers;
  std::vector<photos::AssetRef> found;
  // The failure comes before any search, so the cursor is empty even when identifiers would match.
  if (lookupFailure) return std::make_unique<VectorCursor>(std::move(found), lookupFailure);
  // Results follow the library's order, not the request's, and a repeated identifier repeats its
  // asset: with A and B stored, asking for B, A, B gives A, B, B. Unknown identifiers are left
  // out.
  for (const auto& asset : assets) {
    for (const auto& identifier : localIdentifiers) {
      if (asset->identifier == identifier) found.push_back(asset);
    }
  }
  return std::make_unique<VectorCursor>(std::move(found));
}

void FakePhotoLibrary::writeResourceData(const photos::ResourceRef& resource,
                                         const std::filesystem::path& destination,
                                         const photos::ResourceRequestOptions& options,
                                         photos::CompletionHandler completion) {
  ++writes;
  lastRequestOptions = options;
  lastDestination = destination;
  // Checked before the transfer starts, and without following links, so a dangling symbolic link
  // counts as existing.
  destinationExistedAtWrite = std::filesystem::exists(std::filesystem::symlink_status(destination));
  auto fake = std::dynamic_pointer_cast<const FakeResource>(resource);
  run([fake, destination, progress = options.progressHandler, script = transfer,
       completion = std::move(completion)] {
    for (double fraction : script.progress) {
      if (progress) progress(fraction);
    }
    // As a real library does: a failure leaves the destination alone, a success replaces it
    // in one step with the complete data.
    auto error = script.error;
    if (!error) {
      // The partial file lies beside the destination, which keeps the rename within one folder.
      auto partial = destination;
      partial += ".fake-partial";
      // A resource of another type gives an empty file.
      std::ofstream(partial, std::ios::binary) << (fake ? fake->data : std::string());
      std::error_code renamed;
      std::filesystem::rename(partial, destination, renamed);
      if (renamed) {
        error =
            photos::PlatformError{photos::kPosixErrorDomain, renamed.value(), renamed.message()};
        // The rename error has been copied by now, so reusing its variable does not change what is
        // reported.
        std::filesystem::remove(partial, renamed);
      }
    }
    completion(error);
  });
}

}  // namespace kel::testing
