// An in-memory photo library for tests. It can produce every status, resource order, size,
// date, error and handler timing that a real library rarely shows.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "photos/photo_library.h"

namespace kel::testing {

struct FakeResource : photos::AssetResource {
  std::int64_t resourceType = photos::kResourceTypePhoto;
  std::string filename;
  std::optional<std::int64_t> size;
  std::string data;  // what a transfer writes

  std::int64_t type() const override { return resourceType; }
  std::string originalFilename() const override { return filename; }
  std::optional<std::int64_t> fileSize() const override { return size; }
};

struct FakeAsset : photos::Asset {
  std::string identifier;
  std::int64_t mediaType = photos::kMediaTypeImage;
  bool hidden = false;
  std::optional<photos::Instant> created;
  std::optional<photos::Instant> modified;
  std::vector<std::shared_ptr<FakeResource>> resourceList;

  std::string localIdentifier() const override { return identifier; }
  std::optional<photos::Instant> creationDate() const override { return created; }
  std::optional<photos::Instant> modificationDate() const override { return modified; }
  std::vector<photos::ResourceRef> resources() const override;
};

// How a handler is delivered relative to the call that starts it.
enum class HandlerTiming {
  beforeReturn,  // on another thread, finished before the starting call returns
  afterReturn,   // on another thread, after a short delay, while the caller waits
};

inline void PrintTo(HandlerTiming timing, std::ostream* os) {
  *os << (timing == HandlerTiming::beforeReturn ? "beforeReturn" : "afterReturn");
}

// Scripted outcome of one resource transfer.
struct TransferScript {
  std::vector<double> progress;                // fractions reported before completion
  std::optional<photos::PlatformError> error;  // completion error, none for success
};

class FakePhotoLibrary : public photos::PhotoLibrary {
 public:
  ~FakePhotoLibrary() override;

  // Builders.
  std::shared_ptr<FakeAsset> addAsset(std::string identifier,
                                      std::vector<std::int64_t> resourceTypes = {
                                          photos::kResourceTypePhoto});

  // Settings a test may change at any time before the call it affects.
  photos::AuthorizationStatus status = 3;
  photos::AuthorizationStatus statusAfterRequest = 3;
  HandlerTiming timing = HandlerTiming::afterReturn;
  TransferScript transfer;
  bool applyPredicate = true;  // false: return every asset whatever the options say
  // Set: a lookup by identifiers finds nothing and its cursor reports this failure, as a library
  // whose storage stopped answering.
  std::optional<photos::PlatformError> lookupFailure;

  // What the tool asked for.
  int statusReads = 0;
  int authorizationRequests = 0;
  int fetches = 0;
  int identifierFetches = 0;
  std::optional<photos::FetchOptions> lastFetchOptions;
  std::vector<std::string> lastIdentifiers;
  std::optional<photos::ResourceRequestOptions> lastRequestOptions;
  std::filesystem::path lastDestination;
  bool destinationExistedAtWrite = false;
  int writes = 0;

  std::vector<std::shared_ptr<FakeAsset>> assets;

  photos::AuthorizationStatus authorizationStatus(photos::AccessLevel level) override;
  void requestAuthorization(photos::AccessLevel level,
                            std::function<void(photos::AuthorizationStatus)> handler) override;
  std::unique_ptr<photos::AssetCursor> fetchAssets(const photos::FetchOptions& options) override;
  std::unique_ptr<photos::AssetCursor> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers) override;
  void writeResourceData(const photos::ResourceRef& resource,
                         const std::filesystem::path& destination,
                         const photos::ResourceRequestOptions& options,
                         photos::CompletionHandler completion) override;

  std::optional<photos::AccessLevel> lastAccessLevel;

 private:
  void run(std::function<void()> work);
  std::vector<std::thread> threads_;
};

}  // namespace kel::testing
