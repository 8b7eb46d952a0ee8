// The operations the tool needs from a photo library. Commands talk to the library only through
// this interface; the real library is wired in by main, tests use a fake behind the same calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "photos/instant.h"

namespace kel::photos {

// An instant to the nanosecond over the whole range of Instant: the microsecond it falls in and the
// nanoseconds after that microsecond began (0 to 999). A caller's bound and a file's change time
// can be finer than Instant, and comparing them must not round either.
struct FineInstant {
  Instant microsecond{};
  std::int32_t nanoseconds = 0;

  FineInstant() = default;
  // Implicit: every Instant is a FineInstant.
  FineInstant(Instant at, std::int32_t nanosecondsAfter = 0)
      : microsecond(at), nanoseconds(nanosecondsAfter) {}

  // The first Instant not earlier than this one.
  Instant roundedUp() const {
    return nanoseconds > 0 ? microsecond + std::chrono::microseconds{1} : microsecond;
  }

  friend auto operator<=>(const FineInstant&, const FineInstant&) = default;
};

// The library's authorization status. Known values: 0 notDetermined, 1 restricted, 2 denied,
// 3 authorized, 4 limited; a library may report any other value.
using AuthorizationStatus = std::int64_t;

enum class AccessLevel : std::int64_t { addOnly = 1, readWrite = 2 };

// Asset media types as the library reports them.
inline constexpr std::int64_t kMediaTypeImage = 1;
inline constexpr std::int64_t kMediaTypeVideo = 2;

// Resource types as the library reports them; other values exist (renditions, sidecar data).
inline constexpr std::int64_t kResourceTypePhoto = 1;
inline constexpr std::int64_t kResourceTypeVideo = 2;
inline constexpr std::int64_t kResourceTypeAdjustmentData = 7;
inline constexpr std::int64_t kResourceTypePairedVideo = 9;

// An error reported by the library, told apart by domain and code.
struct PlatformError {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;
};

inline constexpr const char* kPhotosErrorDomain = "PHPhotosErrorDomain";
inline constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::int64_t kErrorMissingResource = 3303;
inline constexpr std::int64_t kErrorInvalidResource = 3302;
inline constexpr std::int64_t kErrorNotEnoughSpace = 3305;

// One data file of an asset.
class AssetResource {
 public:
  virtual ~AssetResource() = default;
  virtual std::int64_t type() const = 0;
  // The name the file had when it entered the library; may be empty.
  virtual std::string originalFilename() const = 0;
  // Size in bytes when the library knows one; the value is passed on as the library gives it.
  virtual std::optional<std::int64_t> fileSize() const = 0;
};

using ResourceRef = std::shared_ptr<const AssetResource>;

// One photo or video as the library keeps it.
class Asset {
 public:
  virtual ~Asset() = default;
  // Stable identifier within the library; may itself contain "/".
  virtual std::string localIdentifier() const = 0;
  virtual std::optional<Instant> creationDate() const = 0;
  virtual std::optional<Instant> modificationDate() const = 0;
  // All the asset's resources, in the same order on every call; possibly none.
  virtual std::vector<ResourceRef> resources() const = 0;
};

using AssetRef = std::shared_ptr<const Asset>;

// Which assets a fetch returns: those whose media type is listed and, when changedAfter is set,
// whose creation date or modification date is strictly later than it, compared to the nanosecond
// where the library knows its dates that finely.
struct AssetPredicate {
  std::vector<std::int64_t> mediaTypes;
  std::optional<FineInstant> changedAfter;
};

struct FetchOptions {
  bool includeHiddenAssets = false;
  bool includeAllBurstAssets = false;
  std::optional<AssetPredicate> predicate;
};

// A fetch result, read front to back. The library may produce assets lazily, so a caller holds
// only the asset it is working on.
class AssetCursor {
 public:
  virtual ~AssetCursor() = default;
  // The next asset in the library's order, or nullptr after the last one.
  virtual AssetRef next() = 0;
  // Why the fetch could not look everywhere it had to (a share that stopped answering), so that
  // assets may be missing; nullopt when it could.
  virtual std::optional<PlatformError> failure() const { return std::nullopt; }
};

using ProgressHandler = std::function<void(double fractionDone)>;
using CompletionHandler = std::function<void(std::optional<PlatformError> error)>;

struct ResourceRequestOptions {
  bool networkAccessAllowed = false;
  // Called zero or more times, one call at a time, before the completion, with 0.0 to 1.0.
  ProgressHandler progressHandler;
};

// A library finishes the threads it started for handlers before its destructor returns.
class PhotoLibrary {
 public:
  virtual ~PhotoLibrary() = default;

  // The current status; asks for nothing.
  virtual AuthorizationStatus authorizationStatus(AccessLevel level) = 0;

  // Asks for access. The handler is called exactly once with the resulting status, on a thread
  // other than the caller's, possibly before this call returns.
  virtual void requestAuthorization(AccessLevel level,
                                    std::function<void(AuthorizationStatus)> handler) = 0;

  // The assets that match the options, in the library's order.
  virtual std::unique_ptr<AssetCursor> fetchAssets(const FetchOptions& options) = 0;

  // The assets whose local identifier is one of those given; unknown identifiers match nothing.
  virtual std::unique_ptr<AssetCursor> fetchAssetsWithLocalIdentifiers(
      const std::vector<std::string>& localIdentifiers) = 0;

  // Writes the resource's whole data to destination. A file already there is replaced in one
  // step by the complete copy, and a destination that is the resource's own file is left as it
  // is; on failure destination stays as it was, holding no part of the data. Handlers run on
  // threads other than the caller's; completion is called exactly once, with no error when the
  // whole resource is at destination, otherwise with an error.
  virtual void writeResourceData(const ResourceRef& resource,
                                 const std::filesystem::path& destination,
                                 const ResourceRequestOptions& options,
                                 CompletionHandler completion) = 0;
};

}  // namespace kel::photos
